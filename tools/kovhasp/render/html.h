// The inventory page of `kovhasp serve`: what the licence manager lists, as
// one self-contained HTML page for a person.
#ifndef KOVHASP_TOOL_HTML_H
#define KOVHASP_TOOL_HTML_H

#include <string>

#include "model/report.h"
#include "render/writers.h"

namespace kovhasp::tool {

// The page: the keys (vendor, where, products), one row per feature with
// its days left coloured by how near the end is, when it was read, and
// links to /metrics and /api/features.  No script, nothing fetched from
// elsewhere; every text from the licence manager escaped.  Colours by o's
// thresholds; a report that is not up says why.
std::string inventoryHtml(const Report &r, const Options &o);

void htmlOutput(const Report &r, const Options &o, const Emit &emit);

}  // namespace kovhasp::tool

#endif
