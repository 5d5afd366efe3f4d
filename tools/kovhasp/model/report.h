// One reading of the licence manager, as every output shows it: how the
// scan ended, the rows, and when it was read.  Made once per scan; the
// writers only read it.
#ifndef KOVHASP_TOOL_REPORT_H
#define KOVHASP_TOOL_REPORT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/scan_core.h"
#include "model/rows.h"

namespace kovhasp::tool {

// How a scan ended, with one word each as the outputs print it.
using core::Outcome;
using core::outcomeWord;

struct Report {
  Outcome outcome = Outcome::timeout;
  int httpStatus = 0;                            // the answer's status; 0 when there was none
  double seconds = 0;                            // the scan's time, or the wait before giving up on it
  std::int64_t readAt = 0;                       // Unix time the scan ended (--now when given)
  std::int64_t now = 0;                          // Unix time the days left count from
  Rows rows;                                     // those the query selects, each with its verdict; none unless listed
  Policy policy;                                 // what the verdicts go by
  std::shared_ptr<const core::ScanResult> scan;  // holds the list and texts the rows point into

  // The licence manager answered a whole page, listing features or none.
  bool up() const { return core::isUp(outcome); }
};

// The report of `scan`, which took `seconds` (null: given up on after
// `seconds`), its rows selected by `q` and judged by `p`, days left counted
// from `now` (the clock when none).
Report makeReport(std::shared_ptr<const core::ScanResult> scan, const Query &q, const Policy &p,
                  std::optional<std::int64_t> now, double seconds);

// Why the report lists nothing, for a person ("" when up): what the
// licence manager did, with `timeout` (--timeout) for a scan given up on.
std::string whyNothing(const Report &r, double timeout);

}  // namespace kovhasp::tool

#endif
