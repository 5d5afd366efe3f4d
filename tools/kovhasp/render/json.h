// The rows of each command as JSON: one array, one object per row, ASCII
// only, ending in a line feed.  `features --json` is the inventory that
// other programs read; its members keep their names and meaning.
#ifndef KOVHASP_TOOL_JSON_H
#define KOVHASP_TOOL_JSON_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rows.h"
#include "render/writers.h"

namespace kovhasp::tool {

std::string keysJson(const std::vector<KeyRow> &rows);
std::string productsJson(const std::vector<ProductRow> &rows);
std::string featuresJson(const std::vector<FeatureRow> &rows);
// The same text, handed to `emit` piece by piece (some tens of KiB each) as
// it is made, so a large inventory is never held whole.
void featuresJson(const std::vector<FeatureRow> &rows, const std::function<void(std::string_view)> &emit);

// Why a report lists nothing, as /api/features answers with 503:
// {"error": "<outcome word>", "message": "<whyNothing>"} and a line feed.
std::string failureJson(const Report &r, const WriteSettings &s);

// The JSON of s's list; the features piece by piece.
void jsonOutput(const Report &r, const WriteSettings &s, const Emit &emit);

}  // namespace kovhasp::tool

#endif
