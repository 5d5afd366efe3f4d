// The manual page, kovhasp(1), made from the command and option tables, so
// that it says what --help says.
#ifndef KOVHASP_TOOL_MANUAL_H
#define KOVHASP_TOOL_MANUAL_H

#include <string>

namespace kovhasp::tool {

// The whole page, in roff with the man macros.
std::string manualPage();

}  // namespace kovhasp::tool

#endif
