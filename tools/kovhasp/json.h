// The rows of each command as JSON: one array, one object per row, ASCII
// only, ending in a line feed.  `features --json` is the inventory that
// other programs read; its members keep their names and meaning.
#ifndef KOVHASP_TOOL_JSON_H
#define KOVHASP_TOOL_JSON_H

#include <string>
#include <vector>

#include "rows.h"

namespace kovhasp::tool {

std::string keysJson(const std::vector<KeyRow> &rows);
std::string productsJson(const std::vector<ProductRow> &rows);
std::string featuresJson(const std::vector<FeatureRow> &rows);

}  // namespace kovhasp::tool

#endif
