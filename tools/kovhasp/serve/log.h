// One-line messages of `kovhasp serve` on standard error, where journald
// and the Windows service's log pick them up.
#ifndef KOVHASP_TOOL_SERVE_LOG_H
#define KOVHASP_TOOL_SERVE_LOG_H

#include <string_view>

namespace kovhasp::tool {

// Writes "kovhasp serve: MESSAGE\n" in one piece, from any thread.  The
// message is one line that names no secret; a line feed in it becomes a
// space.
void logLine(std::string_view message);

// Events that a log sink (the Windows service's event log) hears of too:
// the licence manager's failures and recoveries, refused logins.
enum class LogEvent { lmFailed, lmRecovered, loginRefused };
void logEvent(LogEvent e, std::string_view message);
using LogSink = void (*)(LogEvent e, std::string_view message);
void setLogSink(LogSink sink);  // null: none

}  // namespace kovhasp::tool

#endif
