// What the service commands share: UTF-8 and UTF-16, and Windows' own
// words for an error.
#ifndef KOVHASP_TOOL_SERVICE_WINDOWS_H
#define KOVHASP_TOOL_SERVICE_WINDOWS_H

#include <windows.h>

#include <string>

namespace kovhasp::tool::service {

constexpr wchar_t kName[] = L"kovhasp";

std::wstring wide(const std::string &utf8);
std::string narrow(const std::wstring &utf16);

// "what: Windows' text for `code`" (FormatMessageW), the code only when
// Windows has no text for it.
std::string failure(const std::string &what, DWORD code);

// The full path of this kovhasp.exe.
std::wstring modulePath();

}  // namespace kovhasp::tool::service

#endif
