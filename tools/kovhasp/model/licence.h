// Licence terms in words.
#ifndef KOVHASP_TOOL_LICENCE_H
#define KOVHASP_TOOL_LICENCE_H

#include <string>

#include "kovhasp.hpp"

namespace kovhasp::tool {

// The kind as the JSON schema names it: "perpetual", "executions",
// "period" or "other".
const char *kindName(LicenceKind kind);

// The licence in words: "perpetual", "7 executions", "time period of 30
// days, 2026-01-29 15:46 to 2026-02-28 09:05", "other".
std::string inWords(const Licence &lic);

}  // namespace kovhasp::tool

#endif
