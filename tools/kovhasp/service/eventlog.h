// kovhasp's entries in the Application event log, under the source
// kovhasp, whose texts are the message table in this exe (messages.mc).
#ifndef KOVHASP_TOOL_SERVICE_EVENTLOG_H
#define KOVHASP_TOOL_SERVICE_EVENTLOG_H

#include <string>

namespace kovhasp::tool::service {

enum class Event { started, stopped, lmFailed, lmRecovered, configError, loginRefused };

// Writes one entry with `details` as its text; nothing when the log cannot
// be opened (the service goes on serving).
void logEvent(Event e, const std::string &details);

// Makes or removes the source: the registry key that names this exe as the
// holder of the texts.  False with the reason in *error.  Removing a
// source that is not there succeeds.
bool registerSource(const std::wstring &exe, std::string *error);
bool unregisterSource(std::string *error);

}  // namespace kovhasp::tool::service

#endif
