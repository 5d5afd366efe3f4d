// The inventory page of `kovhasp serve`: what the licence manager lists, as
// one self-contained HTML page for a person.
#ifndef KOVHASP_TOOL_HTML_H
#define KOVHASP_TOOL_HTML_H

#include <cstdint>
#include <string>

#include "model/expiry.h"
#include "model/rows.h"

namespace kovhasp::tool {

struct Inventory {
  const Rows *rows = nullptr;  // the features, keys and products to show
  std::string problem;         // why nothing is listed, a sentence; "" when it answered
  std::int64_t readAt = 0;     // Unix time the page was read (or --now)
  Thresholds thresholds;       // for the colours of the days left
};

// The page: the keys (vendor, where, products), one row per feature with
// its days left coloured by how near the end is, when it was read, and
// links to /metrics and /api/features.  No script, nothing fetched from
// elsewhere; every text from the licence manager escaped.
std::string inventoryHtml(const Inventory &inv);

}  // namespace kovhasp::tool

#endif
