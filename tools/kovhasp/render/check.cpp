#include "render/check.h"

#include <algorithm>

#include "model/calendar.h"
#include "model/words.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

const char *levelName(Level l) {
  switch (l) {
    case Level::ok: return "OK";
    case Level::warning: return "WARNING";
    case Level::critical: return "CRITICAL";
    case Level::unknown: break;
  }
  return "UNKNOWN";
}

// A text safe in a status line: nothing a terminal acts on, and no '|',
// which would start the performance data.
std::string safe(std::string_view s) {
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
struct Finding {
  Level level;
  std::string one, many;  // "ends within 30 days", "end within 30 days"
  std::vector<std::pair<const FeatureRow *, std::string>> items;
};

constexpr std::size_t kNamed = 5;  // rows a finding names before "..."

std::string describe(const Finding &f, std::size_t total) {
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

CheckResult checkRows(const std::vector<FeatureRow> &rows, const Options &o) {
  if (rows.empty()) return checkWithoutList("no feature matches the selection");
  const Thresholds &t = o.thresholds;
  const std::string critWindow = plural(t.criticalDays, "day", "days");
  const std::string warnWindow = plural(t.warningDays, "day", "days");
  const std::string few = "fewer than " + std::to_string(o.minExecutions) + " executions left";
  Finding ended{Level::critical, "has ended", "have ended", {}};
  Finding critical{Level::critical, "ends within " + critWindow, "end within " + critWindow, {}};
  Finding warning{Level::warning, "ends within " + warnWindow, "end within " + warnWindow, {}};
  Finding noRuns{Level::critical, "has no executions left", "have no executions left", {}};
  Finding fewRuns{Level::warning, "has " + few, "have " + few, {}};
  Finding unusable{o.unusable, "is unusable", "are unusable", {}};
  Finding unknown{
      o.unknownLicence, "has a licence in words of no known form", "have licences in words of no known form", {}};

  std::optional<std::int64_t> minDays;
  std::optional<int> minRuns;
  std::size_t unusableCount = 0, unknownCount = 0;
  for (const FeatureRow &r : rows) {
    if (r.daysLeft) minDays = std::min(minDays.value_or(*r.daysLeft), *r.daysLeft);
    switch (nearnessOf(r, t)) {
      case Nearness::ended:
        ended.items.push_back(
            {&r, r.licence.end ? "on " + isoDate(*r.licence.end, ' ').value_or("?") : "(no date given)"});
        break;
      case Nearness::critical: critical.items.push_back({&r, inDays(*r.daysLeft)}); break;
      case Nearness::warning: warning.items.push_back({&r, inDays(*r.daysLeft)}); break;
      case Nearness::distant:
      case Nearness::none: break;
    }
    const std::optional<int> runs = r.licence.form == Form::executions ? r.licence.count : std::nullopt;
    if (runs && o.minExecutions > 0) {
      minRuns = std::min(minRuns.value_or(*runs), *runs);
      if (*runs <= 0)
        noRuns.items.push_back({&r, ""});
      else if (*runs < o.minExecutions)
        fewRuns.items.push_back({&r, plural(*runs, "execution", "executions")});
    }
    if (r.unusable) {
      ++unusableCount;
      if (o.unusable != Level::ok) unusable.items.push_back({&r, ""});
    }
    if (r.licence.form == Form::other) {
      ++unknownCount;
      if (o.unknownLicence != Level::ok) unknown.items.push_back({&r, "\"" + safe(r.licence.text.value_or("")) + "\""});
    }
  }
  // Soonest first; an end without a date before any.
  for (Finding *f : {&ended, &critical, &warning})
    std::stable_sort(f->items.begin(), f->items.end(),
                     [](const auto &a, const auto &b) { return a.first->daysLeft < b.first->daysLeft; });

  Level level = Level::ok;
  std::string findings;
  for (Level l : {Level::critical, Level::warning}) {
    for (const Finding *f : {&ended, &critical, &noRuns, &warning, &fewRuns, &unusable, &unknown}) {
      if (f->level != l || f->items.empty()) continue;
      if (level == Level::ok) level = l;
      if (!findings.empty()) findings += "; ";
      findings += describe(*f, rows.size());
    }
  }
  if (findings.empty())
    findings = plural(static_cast<long long>(rows.size()), "feature", "features") + ", none ending within " +
               plural(t.warningDays, "day", "days");

  // Performance data as the plugin guidelines write it: no unit where none
  // of theirs fits, and ranges such as "30:", which alerts below 30.
  std::string perf;
  if (minDays)
    perf += "days_left_min=" + std::to_string(*minDays) + ";" + std::to_string(t.warningDays) + ":;" +
            std::to_string(t.criticalDays) + ": ";
  perf += "features=" + std::to_string(rows.size());
  perf += " unusable=" + std::to_string(unusableCount);
  perf += " unknown_licences=" + std::to_string(unknownCount);
  if (minRuns) perf += " executions_min=" + std::to_string(*minRuns) + ";" + std::to_string(o.minExecutions) + ":;1:";

  CheckResult res;
  res.level = level;
  res.line = std::string("KOVHASP ") + levelName(level) + " - " + findings + " | " + perf + "\n";
  return res;
}

CheckResult checkWithoutList(const std::string &why, Level level) {
  CheckResult res;
  res.level = level;
  res.line = std::string("KOVHASP ") + levelName(level) + " - " + why + " | features=0\n";
  return res;
}

CheckResult checkReport(const Report &r, const Options &o) {
  if (r.outcome == Outcome::listed) return checkRows(r.rows.features, o);
  // A service that fails is CRITICAL, as in any service's check; no memory
  // is the plugin's own failure, UNKNOWN.
  return checkWithoutList(std::string(outcomeWord(r.outcome)) + ": " + whyNothing(r, o.timeout),
                          r.outcome == Outcome::no_memory ? Level::unknown : Level::critical);
}

}  // namespace kovhasp::tool
