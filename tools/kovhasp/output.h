// The rows of each command as a table, as JSON and (features) in the
// Prometheus text format.
#ifndef KOVHASP_TOOL_OUTPUT_H
#define KOVHASP_TOOL_OUTPUT_H

#include <string>
#include <vector>

#include "rows.h"

namespace kovhasp::tool {

// Tables, empty without rows; `whole` shows long texts whole instead of cut
// with "...".
std::string keysTable(const std::vector<KeyRow> &rows, bool whole);
std::string productsTable(const std::vector<ProductRow> &rows, bool whole);
std::string featuresTable(const std::vector<FeatureRow> &rows, bool whole);

// JSON arrays, one object per row, ASCII only, ending in a line feed.
std::string keysJson(const std::vector<KeyRow> &rows);
std::string productsJson(const std::vector<ProductRow> &rows);
std::string featuresJson(const std::vector<FeatureRow> &rows);

// The access words ("Loc", "Net", "Disp") the flags hold.
std::vector<std::string> accessWords(const Access &a);

// The text exposition format, for a node exporter's textfile collector: an
// info series per feature, the licence end time where there is one, the
// executions of counted licences, and the number of features.  A series
// whose labels repeat an earlier one's is left out, so the file stays
// valid.
std::string featuresPrometheus(const std::vector<FeatureRow> &rows);

}  // namespace kovhasp::tool

#endif
