// The rows of `features` and the scan's outcome in the Prometheus text
// exposition format (0.0.4): for a node exporter's textfile collector, and
// the one writer `serve` answers /metrics with.
#ifndef KOVHASP_TOOL_PROMETHEUS_H
#define KOVHASP_TOOL_PROMETHEUS_H

#include <string>
#include <vector>

#include "model/rows.h"
#include "model/scanner.h"

namespace kovhasp::tool {

struct ScanOutcome {
  bool up = false;      // the licence manager answered, listing features or none
  double seconds = 0;   // time spent on the scan, up to giving up on it
};

// The outcome of `scan` (null: given up on after `waited` seconds): up when
// the licence manager answered, listing features or none.
ScanOutcome outcomeOf(const Scan *scan, double waited);

// kovhasp_up, kovhasp_scan_duration_seconds, kovhasp_features, then per row
// kovhasp_feature_info (1) with its labels, the licence start and end times
// where the licence has them, the executions of counted licences, and
// kovhasp_feature_unusable; each family with HELP and TYPE.  A record whose
// key, vendor, product and feature repeat an earlier row's (a second licence
// of one feature) carries repeat="2", "3", ..., so every series stays
// distinct and no record is left out.
std::string prometheusText(const std::vector<FeatureRow> &rows, const ScanOutcome &scan);

}  // namespace kovhasp::tool

#endif
