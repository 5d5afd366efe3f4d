// kovhasp check: the selected rows judged as a monitoring plugin reports
// them, one status line with performance data, and the level as exit code.
#ifndef KOVHASP_TOOL_CHECK_H
#define KOVHASP_TOOL_CHECK_H

#include <string>
#include <vector>

#include "model/report.h"
#include "model/rows.h"
#include "options.h"

namespace kovhasp::tool {

struct CheckResult {
  Level level = Level::unknown;
  std::string line;  // "KOVHASP WARNING - ... | days_left_min=12;30:;7: features=14 ...", with "\n"
};

// Judges the rows by o's thresholds, executions and unusable level: CRITICAL
// for an ended licence, WARNING or CRITICAL for one ending within the days
// given, a counted licence below o.minExecutions, or an unusable feature.
// No row at all is CRITICAL ("no feature matches the selection").
CheckResult checkRows(const std::vector<FeatureRow> &rows, const Options &o);

// `level` (CRITICAL unless said), for a licence manager that gave no list
// or a selection that matches nothing: `why` says what.
CheckResult checkWithoutList(const std::string &why, Level level = Level::critical);

// The report judged: its rows by checkRows, or CRITICAL with the outcome's
// word and why the licence manager gave no list (UNKNOWN when the scan
// itself ran out of memory).
CheckResult checkReport(const Report &r, const Options &o);

}  // namespace kovhasp::tool

#endif
