/*
 * Reads day ranges from text, says them in words, and turns a row's facts into a verdict under a
 * policy. Findings are gathered as bits first; the state is then the first that holds in a fixed
 * order, while the level is the heaviest rating the policy gives them. parseDayRange leaves a
 * range with at least one bound, and rangeWords relies on that when it reads them.
 */
#include "model/judge.h"

namespace kovhasp::tool {

namespace {

constexpr std::int64_t kBound = 1000000000;  // days a bound may name, either way

// An optionally signed whole number within kBound; none for anything else.
std::optional<std::int64_t> days(std::string_view s) {
  bool minus = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    minus = s[0] == '-';
    s.remove_prefix(1);
  }
  // Ten digits are enough for kBound and keep v far from overflow; leading zeros count, so
  // 00000000007 is refused.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > kBound) return std::nullopt;
  return minus ? -v : v;
}

std::string daysText(std::int64_t n) { return std::to_string(n) + (n == 1 || n == -1 ? " day" : " days"); }

}  // namespace

const char *levelName(Level l) {
  switch (l) {
    case Level::ok: return "OK";
    case Level::warning: return "WARNING";
    case Level::critical: return "CRITICAL";
    case Level::unknown: break;
  }
  return "UNKNOWN";
}

// Only the low bound is set, so withinDays(30) alerts at 29 days left and not at 30.
DayRange withinDays(std::int64_t n) {
  DayRange r;
  r.low = n;
  r.text = std::to_string(n) + ":";
  return r;
}

std::optional<DayRange> parseDayRange(std::string_view s) {
  DayRange r;
  std::string_view rest = s;
  if (!rest.empty() && rest[0] == '@') {
    r.inside = true;
    rest.remove_prefix(1);
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    // A bare N: ends within N days.
    // A bare N: ends within N days; @N as the plugins read it, 0 to N.
    const std::optional<std::int64_t> n = days(rest);
    if (!n) return std::nullopt;
    if (!r.inside) return withinDays(*n);
    r.low = 0;
    r.high = *n;
    // 0 to a negative N would hold no day at all.
    if (*n < 0) return std::nullopt;
    r.text = std::string(s);
    return r;
  }
  const std::string_view from = rest.substr(0, colon), to = rest.substr(colon + 1);
  if (from.empty() && to.empty()) return std::nullopt;
  if (from == "~") {
    r.low.reset();
  } else {
    // An empty low side is 0 and not unbounded: :20 alerts below 0 and above 20.
    r.low = from.empty() ? std::optional<std::int64_t>(0) : days(from);
    if (!r.low) return std::nullopt;
  }
  if (!to.empty()) {
    r.high = days(to);
    if (!r.high) return std::nullopt;
  }
  if (r.low && r.high && *r.low > *r.high) return std::nullopt;
  if (!r.low && !r.high) return std::nullopt;  // "~:" never alerts, "@~:" always
  r.text = std::string(s);
  return r;
}

std::string rangeWords(const DayRange &r) {
  if (r.inside) {
    if (r.low && r.high) return "in " + std::to_string(*r.low) + " to " + daysText(*r.high);
    if (r.low) return "in " + daysText(*r.low) + " or more";
    return "in " + daysText(*r.high) + " or fewer";
  }
  if (r.low && r.high) return "within " + daysText(*r.low) + " or in more than " + daysText(*r.high);
  if (r.low) return "within " + daysText(*r.low);
  return "in more than " + daysText(*r.high);
}

Level levelOf(Finding f, const Policy &p) {
  switch (f) {
    case kEnded: return p.ended;
    case kEndsCritical:
    case kNoExecutions: return Level::critical;
    case kEndsWarning:
    case kFewExecutions: return Level::warning;
    case kUnusable: return p.unusable;
    case kUnknownLicence: return p.unknownLicence;
  }
  return Level::ok;
}

const char *stateWord(RowState s) {
  switch (s) {
    case RowState::ended: return "ended";
    case RowState::critical: return "critical";
    case RowState::warning: return "warning";
    case RowState::unusable: return "unusable";
    case RowState::executions: return "executions";
    case RowState::ok: break;
  }
  return "ok";
}

// A row that has ended gets no finding from the day ranges, and the critical range is tried first:
// with the default policy 5 days left is critical only, though the warning range alerts too.
// Executions, usability and form are checked on their own, so several bits may be set.
Verdict judge(const RowFacts &f, const Policy &p) {
  Verdict v;
  const bool ended = f.ended || (f.daysLeft && *f.daysLeft < 0);
  if (ended) {
    v.findings |= kEnded;
  } else if (f.daysLeft) {
    if (p.critical.alerts(*f.daysLeft))
      v.findings |= kEndsCritical;
    else if (p.warning.alerts(*f.daysLeft))
      v.findings |= kEndsWarning;
  }
  if (f.executions && p.minExecutions > 0) {
    if (*f.executions <= 0)
      v.findings |= kNoExecutions;
    else if (*f.executions < p.minExecutions)
      v.findings |= kFewExecutions;
  }
  if (f.unusable) v.findings |= kUnusable;
  if (f.unknownForm) v.findings |= kUnknownLicence;

  v.state = v.has(kEnded)                                   ? RowState::ended
            : v.has(kEndsCritical)                          ? RowState::critical
            : v.has(kEndsWarning)                           ? RowState::warning
            : v.has(kUnusable)                              ? RowState::unusable
            : v.has(kNoExecutions) || v.has(kFewExecutions) ? RowState::executions
                                                            : RowState::ok;
  // State and level may part: an unusable row with no executions left has state unusable, but by
  // the default policy its level is critical. Level::unknown outweighs critical here, as the
  // enum's values are compared.
  for (Finding x : kFindings)
    if (v.has(x) && levelOf(x, p) > v.level) v.level = levelOf(x, p);
  return v;
}

}  // namespace kovhasp::tool
