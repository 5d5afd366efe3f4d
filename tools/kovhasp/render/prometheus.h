// The rows of `features` and the scan's outcome in the Prometheus text
// exposition format (0.0.4): for a node exporter's textfile collector, and
// the one writer `serve` answers /metrics with.
#ifndef KOVHASP_TOOL_PROMETHEUS_H
#define KOVHASP_TOOL_PROMETHEUS_H

#include <string>

#include "model/report.h"
#include "render/writers.h"

namespace kovhasp::tool {

// kovhasp_up, kovhasp_scan_duration_seconds, kovhasp_features,
// kovhasp_features_in_state{state} for each of the six states, then per row
// kovhasp_feature_info (1) with its labels, the licence start and end times
// where the licence has them, the executions of counted licences, and
// kovhasp_feature_unusable; each family with HELP and TYPE.  A record whose
// key, vendor, product and feature repeat an earlier row's (a second licence
// of one feature) carries its repeat="2", "3", ..., and so does one whose
// labels equal an earlier row's once escaped, so every series stays
// distinct and no record is left out.
std::string prometheusText(const Report &r);

void prometheusOutput(const Report &r, const WriteSettings &s, const Emit &emit);

}  // namespace kovhasp::tool

#endif
