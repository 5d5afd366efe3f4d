#include "render/check.h"

#include <algorithm>
#include <iterator>

#include "model/calendar.h"
#include "model/words.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

// A text safe in a status line: nothing a terminal acts on, and no '|',
// which would start the performance data.
std::string safe(std::string_view s) {
  // forTerminal runs first, so the backslash of the \x7c added below is not processed a second
  // time.
  std::string t = forTerminal(s), out;
  for (char c : t) {
    if (c == '|')
      out += "\\x7c";
    else
      out += c;
  }
  return out;
}

std::string nameOf(const FeatureRow &r) {
  return safe(r.key) + "/" + safe(r.product) + "/" + std::to_string(r.feature);
}

// One kind of finding: the rows it names, each with a few words.
struct Said {
  // The items point into the caller's rows, so a Finding must not outlive them. The level is fixed
  // when the finding is made, and an empty finding has no effect on the result.
  Level level;
  std::string one, many;  // "ends within 30 days", "end within 30 days"
  std::vector<std::pair<const FeatureRow *, std::string>> items;
};

constexpr std::size_t kNamed = 5;  // rows a finding names before "..."

std::string describe(const Said &f, std::size_t total) {
  std::string s = std::to_string(f.items.size()) + " of " +
                  plural(static_cast<long long>(total), "feature", "features") + " " +
                  (f.items.size() == 1 ? f.one : f.many) + ": ";
  for (std::size_t i = 0; i < f.items.size() && i < kNamed; ++i) {
    if (i > 0) s += ", ";
    s += nameOf(*f.items[i].first);
    if (!f.items[i].second.empty()) s += " " + f.items[i].second;
  }
  if (f.items.size() > kNamed) s += ", ...";
  return s;
}

std::string inDays(std::int64_t days) {
  if (days == 0) return "within a day";
  return "in " + std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace

CheckResult checkRows(const std::vector<FeatureRow> &rows, const Policy &p) {
  if (rows.empty()) return checkWithoutList("no feature matches the selection");
  const std::string critical = rangeWords(p.critical), warning = rangeWords(p.warning);
  const std::string few = "fewer than " + std::to_string(p.minExecutions) + " executions left";
  // One finding per kind, in the order of kFindings.
  Said findings[] = {
      {Level::ok, "has ended", "have ended", {}},
      {Level::ok, "ends " + critical, "end " + critical, {}},
      {Level::ok, "has no executions left", "have no executions left", {}},
      {Level::ok, "ends " + warning, "end " + warning, {}},
      {Level::ok, "has " + few, "have " + few, {}},
      {Level::ok, "is unusable", "are unusable", {}},
      {Level::ok, "has a licence in words of no known form", "have licences in words of no known form", {}},
  };
  static_assert(sizeof findings / sizeof findings[0] == sizeof kFindings / sizeof kFindings[0]);
  for (std::size_t k = 0; k < std::size(kFindings); ++k) findings[k].level = levelOf(kFindings[k], p);

  std::optional<std::int64_t> minDays;
  std::optional<int> minRuns;
  std::size_t endedCount = 0, unusableCount = 0, unknownCount = 0;
  Level level = Level::ok;
  for (const FeatureRow &r : rows) {
    const Verdict &v = r.verdict;
    if (v.level > level) level = v.level;
    if (v.has(kEnded))
      ++endedCount;
    else if (r.daysLeft)
      minDays = std::min(minDays.value_or(*r.daysLeft), *r.daysLeft);
    if (r.unusable) ++unusableCount;
    if (r.licence.form == Form::other) ++unknownCount;
    if (p.minExecutions > 0 && r.licence.form == Form::executions && r.licence.count)
      minRuns = std::min(minRuns.value_or(*r.licence.count), *r.licence.count);
    for (std::size_t k = 0; k < std::size(kFindings); ++k) {
      if (!v.has(kFindings[k]) || findings[k].level == Level::ok) continue;
      std::string words;
      switch (kFindings[k]) {
        case kEnded:
          words = r.licence.end ? "on " + isoDate(*r.licence.end, ' ').value_or("?") : "(no date given)";
          break;
        case kEndsCritical:
        case kEndsWarning: words = inDays(*r.daysLeft); break;
        case kFewExecutions: words = plural(*r.licence.count, "execution", "executions"); break;
        case kUnknownLicence: words = "\"" + safe(r.licence.text.value_or("")) + "\""; break;
        case kNoExecutions:
        case kUnusable: break;
      }
      findings[k].items.push_back({&r, std::move(words)});
    }
  }
  // Those ending soonest first; the ended ones most recently ended first,
  // as the page lists them, an end without a date after any.
  for (std::size_t k : {std::size_t{1}, std::size_t{3}})
    std::stable_sort(findings[k].items.begin(), findings[k].items.end(),
                     [](const auto &a, const auto &b) { return a.first->daysLeft < b.first->daysLeft; });
  std::stable_sort(findings[0].items.begin(), findings[0].items.end(), [](const auto &a, const auto &b) {
    const std::optional<std::int64_t> &x = a.first->daysLeft, &y = b.first->daysLeft;
    return x && (!y || *x > *y);
  });

  std::string said;
  for (Level l : {Level::critical, Level::warning})
    for (const Said &f : findings) {
      if (f.level != l || f.items.empty()) continue;
      if (!said.empty()) said += "; ";
      said += describe(f, rows.size());
    }
  if (said.empty()) {
    said = plural(static_cast<long long>(rows.size()), "feature", "features") + ", none ending " + warning;
    if (endedCount > 0) said += ", " + std::to_string(endedCount) + " ended (--ended=ok)";
  }

  // Performance data as the plugin guidelines write it: no unit where none
  // of theirs fits, and the ranges as given.
  std::string perf;
  if (minDays) perf += "days_left_min=" + std::to_string(*minDays) + ";" + p.warning.text + ";" + p.critical.text + " ";
  perf += "features=" + std::to_string(rows.size());
  perf += " ended=" + std::to_string(endedCount);
  perf += " unusable=" + std::to_string(unusableCount);
  perf += " unknown_licences=" + std::to_string(unknownCount);
  if (minRuns) perf += " executions_min=" + std::to_string(*minRuns) + ";" + std::to_string(p.minExecutions) + ":;1:";

  CheckResult res;
  res.level = level;
  res.line = std::string("KOVHASP ") + levelName(level) + " - " + said + " | " + perf + "\n";
  return res;
}

// The reason enters the line as it stands, so it must hold no '|' and no line break. The
// features=0 part keeps performance data on this path too.
CheckResult checkWithoutList(const std::string &why, Level level) {
  CheckResult res;
  res.level = level;
  res.line = std::string("KOVHASP ") + levelName(level) + " - " + why + " | features=0\n";
  return res;
}

CheckResult checkReport(const Report &r, double timeout) {
  if (r.outcome == Outcome::listed) return checkRows(r.rows.features, r.policy);
  // A service that fails is CRITICAL, as in any service's check; no memory
  // is the plugin's own failure, UNKNOWN.
  return checkWithoutList(std::string(outcomeWord(r.outcome)) + ": " + whyNothing(r, timeout),
                          r.outcome == Outcome::no_memory ? Level::unknown : Level::critical);
}

}  // namespace kovhasp::tool
