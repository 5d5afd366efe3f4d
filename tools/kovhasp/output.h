// Where the tool's texts go: standard output and error (a Windows console
// gets them as UTF-16, so UTF-8 shows as written), and files replaced whole.
#ifndef KOVHASP_TOOL_OUTPUT_H
#define KOVHASP_TOOL_OUTPUT_H

#include <string>
#include <string_view>

namespace kovhasp::tool {

// Writes UTF-8 text to standard output or error; false when it could not be
// written whole.
bool writeOut(std::string_view text);
bool writeErr(std::string_view text);

// Hands every text for standard error to `sink` as well (the Windows
// service, which has none, keeps them for its event log); null: no more.
using ErrorSink = void (*)(std::string_view text);
void copyErrorsTo(ErrorSink sink);

// The machine's host name ("" when the system gives none).
std::string machineName();

// Writes `data` to a new temporary file beside `path`, then renames it over
// `path`, so a reader sees the old file or the new one, whole, and never a
// part.  On failure the old file is untouched, the temporary file removed,
// and *error says what failed.
bool replaceFile(const std::string &path, std::string_view data, std::string *error);

}  // namespace kovhasp::tool

#endif
