// kovhasp check: the selected rows as a monitoring plugin reports them, one
// status line with performance data, and the level as exit code.  The rows
// come judged; this only says what their verdicts are.
#ifndef KOVHASP_TOOL_CHECK_H
#define KOVHASP_TOOL_CHECK_H

#include <string>
#include <vector>

#include "model/judge.h"
#include "model/report.h"
#include "model/rows.h"

namespace kovhasp::tool {

struct CheckResult {
  Level level = Level::unknown;
  std::string line;  // "KOVHASP WARNING - ... | days_left_min=12;30:;7: features=14 ...", with "\n"
};

// The rows, judged by p: the weightiest level of their verdicts, and each
// kind of finding that counts (its level under p above OK) with the rows it
// names.  Performance data: days_left_min over the licences that have not
// ended, with p's ranges as given; the counts of features, ended, unusable
// and unknown licences; executions_min when executions are checked.  No
// row at all is CRITICAL ("no feature matches the selection").
CheckResult checkRows(const std::vector<FeatureRow> &rows, const Policy &p);

// `level` (CRITICAL unless said), for a licence manager that gave no list
// or a selection that matches nothing: `why` says what.
CheckResult checkWithoutList(const std::string &why, Level level = Level::critical);

// The report judged: its rows by checkRows under its policy, or CRITICAL
// with the outcome's word and why the licence manager gave no list
// (`timeout`: --timeout), UNKNOWN when the scan itself ran out of memory.
CheckResult checkReport(const Report &r, double timeout);

}  // namespace kovhasp::tool

#endif
