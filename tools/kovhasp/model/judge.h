// How a row stands, decided once from one policy: how near its licence's
// end is, its executions, whether it is usable, and whether its licence
// reads at all.  check, the page, the JSON and the metrics read the verdict;
// none of them judges again.
#ifndef KOVHASP_TOOL_JUDGE_H
#define KOVHASP_TOOL_JUDGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovhasp::tool {

// A monitoring plugin's levels, in order of weight; the value is check's
// exit status.
enum class Level { ok = 0, warning = 1, critical = 2, unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char *levelName(Level l);

// Days left against a threshold, in the monitoring plugins' range syntax:
//   N:     alerts below N (fewer than N whole days left: ends within N days)
//   ~:N    alerts above N
//   N:M    alerts outside N to M
//   @N:M   alerts inside N to M, both ends included (@N, @N: and @~:N likewise)
// A bare N means "ends within N days", the same as N:, as it always has
// here; the plugins read it as 0:N, which for days left would alert on
// every licence far off.
struct DayRange {
  std::optional<std::int64_t> low, high;  // none: ~ (no bound) below, nothing given above
  bool inside = false;                    // '@': alerts inside the range
  std::string text;                       // as given, a bare N as "N:": what the performance data shows

  // Whether `days` left are outside the range (inside, with '@').
  bool alerts(std::int64_t days) const {
    const bool in = (!low || days >= *low) && (!high || days <= *high);
    return in == inside;
  }
};

// "N:": ends within `days` days.
DayRange withinDays(std::int64_t days);

// Reads one range; none for anything else (a number that is not whole, a
// low bound above the high one, a range that alerts never or always).
std::optional<DayRange> parseDayRange(std::string_view s);

// The range in words, after "ends": "within 30 days", "in more than 10
// days", "within 10 days or in more than 20 days", "in 10 to 20 days".
std::string rangeWords(const DayRange &r);

// What the judgement goes by.
struct Policy {
  DayRange warning = withinDays(30);  // a licence whose days left it alerts on warns
  DayRange critical = withinDays(7);  // and is critical for this one
  int minExecutions = 1;              // WARNING below this many executions left, CRITICAL at none; 0: not checked
  Level unusable = Level::warning;    // what an unusable feature counts as
  Level unknownLicence = Level::ok;   // a licence in words of no known form
  Level ended = Level::critical;      // a licence that has ended
};

// What can be found about a row, one bit each, in the order a status line
// names them within one level.
enum Finding : std::uint8_t {
  kEnded = 1,           // its licence has ended
  kEndsCritical = 2,    // its days left are in the critical range
  kNoExecutions = 4,    // a counted licence with none left (executions checked)
  kEndsWarning = 8,     // its days left are in the warning range (and not the critical one)
  kFewExecutions = 16,  // fewer left than the minimum
  kUnusable = 32,       // the licence manager marks it unusable
  kUnknownLicence = 64  // its licence is in words of no known form
};
constexpr Finding kFindings[] = {kEnded,         kEndsCritical, kNoExecutions,  kEndsWarning,
                                 kFewExecutions, kUnusable,     kUnknownLicence};

// What a finding counts as under p.
Level levelOf(Finding f, const Policy &p);

// Where a feature stands, most pressing first.  A row takes the first
// state that holds for it, so the counts of all six add up to the rows.
enum class RowState {
  ended,       // its licence has ended
  critical,    // its days left are in the critical range
  warning,     // in the warning range
  unusable,    // the licence manager marks it unusable
  executions,  // a counted licence with no executions left, or fewer than the minimum
  ok,          // none of these
};
constexpr std::size_t kRowStates = 6;

// "ended", "critical", "warning", "unusable", "executions", "ok": the word
// in the page's row, its class, what ?state= takes, and the JSON's "state".
const char *stateWord(RowState s);

// A row's verdict.
struct Verdict {
  RowState state = RowState::ok;  // the first state that holds
  Level level = Level::ok;        // the weightiest of its findings, as the policy rates them
  std::uint8_t findings = 0;      // Finding bits
  bool has(Finding f) const { return (findings & f) != 0; }
};

// The facts a verdict rests on, as a row gives them.
struct RowFacts {
  std::optional<std::int64_t> daysLeft;  // whole days to the end; negative once ended
  bool ended = false;                    // ended, with or without a date
  bool unusable = false;
  std::optional<int> executions;  // left, for a counted licence
  bool unknownForm = false;       // a licence in words of no known form
};

Verdict judge(const RowFacts &f, const Policy &p);

}  // namespace kovhasp::tool

#endif
