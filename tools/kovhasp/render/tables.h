// The rows of each command as aligned columns for a terminal.
#ifndef KOVHASP_TOOL_TABLES_H
#define KOVHASP_TOOL_TABLES_H

#include <string>
#include <vector>

#include "model/rows.h"
#include "render/writers.h"

namespace kovhasp::tool {

// Empty without rows; `whole` shows long texts whole instead of cut with
// "...".
std::string keysTable(const std::vector<KeyRow> &rows, bool whole);
std::string productsTable(const std::vector<ProductRow> &rows, bool whole);
std::string featuresTable(const std::vector<FeatureRow> &rows, bool whole);

// The table of s's list.
void tableOutput(const Report &r, const WriteSettings &s, const Emit &emit);

}  // namespace kovhasp::tool

#endif
