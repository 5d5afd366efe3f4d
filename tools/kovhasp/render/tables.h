// The rows of each command as aligned columns for a terminal.
#ifndef KOVHASP_TOOL_TABLES_H
#define KOVHASP_TOOL_TABLES_H

#include <string>
#include <string_view>
#include <vector>

#include "model/rows.h"

namespace kovhasp::tool {

// Empty without rows; `whole` shows long texts whole instead of cut with
// "...".
std::string keysTable(const std::vector<KeyRow> &rows, bool whole);
std::string productsTable(const std::vector<ProductRow> &rows, bool whole);
std::string featuresTable(const std::vector<FeatureRow> &rows, bool whole);

// The access words ("Loc", "Net", "Disp") the flags hold, in this order.
std::vector<std::string> accessWords(const Access &a);
// The same words one space apart.
std::string accessText(const Access &a);
// The same, from a table of every combination (no allocation).
std::string_view accessView(const Access &a);

// "local" or "remote", then the address when there is one.
std::string whereText(bool local, const std::string &address);
// The days left ("12"), "expired", or "-" without an end date.
std::string daysLeftText(const FeatureRow &r);

}  // namespace kovhasp::tool

#endif
