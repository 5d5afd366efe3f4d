// What the service commands share: UTF-8 and UTF-16, and Windows' own
// words for an error.
#ifndef KOVHASP_TOOL_SERVICE_WINDOWS_H
#define KOVHASP_TOOL_SERVICE_WINDOWS_H

#include <windows.h>

#include <string>
#include <vector>

namespace kovhasp::tool::service {

constexpr wchar_t kName[] = L"kovhasp";

std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &utf16);

// "what: Windows' text for `code`" (FormatMessageW), the code only when
// Windows has no text for it.
std::string failure(const std::string &what, DWORD code);

// The full path of this kovhasp.exe.
std::wstring modulePath();

// serve's options for the service, one string each (REG_MULTI_SZ
// "Arguments" in its key's Parameters), as `service install` wrote them:
// read false when there are none; write and remove false with the reason.
bool readArguments(std::vector<std::wstring> *arguments);
bool writeArguments(const std::vector<std::wstring> &arguments, std::string *error);
bool removeArguments(std::string *error);

}  // namespace kovhasp::tool::service

#endif
