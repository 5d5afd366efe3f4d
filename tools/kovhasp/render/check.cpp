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

  std::optional<std::int64_t> minDays;
  std::optional<int> minRuns;
  std::size_t unusableCount = 0;
  for (const FeatureRow &r : rows) {
    if (r.daysLeft) minDays = std::min(minDays.value_or(*r.daysLeft), *r.daysLeft);
    switch (nearness(r.daysLeft, t)) {
      case Nearness::ended: {
        std::optional<Date> end = r.licence.end();
        ended.items.push_back({&r, "on " + isoDate(*end, ' ').value_or("?")});
        break;
      }
      case Nearness::critical: critical.items.push_back({&r, inDays(*r.daysLeft)}); break;
      case Nearness::warning: warning.items.push_back({&r, inDays(*r.daysLeft)}); break;
      case Nearness::distant:
      case Nearness::none: break;
    }
    const std::optional<int> runs = r.licence.kind() == LicenceKind::executions ? r.licence.count()
                                                                                : std::nullopt;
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
  }
  // Soonest first.
  for (Finding *f : {&ended, &critical, &warning})
    std::stable_sort(f->items.begin(), f->items.end(), [](const auto &a, const auto &b) {
      return *a.first->daysLeft < *b.first->daysLeft;
    });

  Level level = Level::ok;
  std::string findings;
  for (Level l : {Level::critical, Level::warning}) {
    for (const Finding *f : {&ended, &critical, &noRuns, &warning, &fewRuns, &unusable}) {
      if (f->level != l || f->items.empty()) continue;
      if (level == Level::ok) level = l;
      if (!findings.empty()) findings += "; ";
      findings += describe(*f, rows.size());
    }
  }
  if (findings.empty())
    findings = plural(static_cast<long long>(rows.size()), "feature", "features") + ", none ending within " +
               plural(t.warningDays, "day", "days");

  std::string perf;
  if (minDays)
    // Ranges as the plugin guidelines write them: "30:" alerts below 30.
    perf += "'days_left_min'=" + std::to_string(*minDays) + "d;" + std::to_string(t.warningDays) +
            ":;" + std::to_string(t.criticalDays) + ": ";
  perf += "'features'=" + std::to_string(rows.size());
  perf += " 'unusable'=" + std::to_string(unusableCount);
  if (minRuns)
    perf += " 'executions_min'=" + std::to_string(*minRuns) + ";" + std::to_string(o.minExecutions) +
            ":;1:";

  CheckResult res;
  res.level = level;
  res.line = std::string("KOVHASP ") + levelName(level) + " - " + findings + " | " + perf + "\n";
  return res;
}

CheckResult checkWithoutList(const std::string &why) {
  CheckResult res;
  res.level = Level::critical;
  res.line = "KOVHASP CRITICAL - " + why + " | 'features'=0\n";
  return res;
}

CheckResult checkReport(const Report &r, const Options &o) {
  if (r.outcome != Outcome::listed) return checkWithoutList(whyNothing(r, o.timeout));
  return checkRows(r.rows.features, o);
}

}  // namespace kovhasp::tool
