#include "service/windows.h"

#include <cwchar>

namespace kovhasp::tool::service {

std::wstring wide(const std::string &utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string narrow(const std::wstring &utf16) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::string failure(const std::string &what, DWORD code) {
  wchar_t *text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L' ' || w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
  if (w.empty()) return what + ": Windows error " + std::to_string(code);
  return what + ": " + narrow(w);
}

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

namespace {
constexpr wchar_t kParameters[] = L"SYSTEM\\CurrentControlSet\\Services\\kovhasp\\Parameters";
}

bool readArguments(std::vector<std::wstring> *arguments) {
  arguments->clear();
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kParameters, L"Arguments", RRF_RT_REG_MULTI_SZ, &type, nullptr, &size) !=
      ERROR_SUCCESS)
    return false;
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kParameters, L"Arguments", RRF_RT_REG_MULTI_SZ, &type, data.data(), &size) !=
      ERROR_SUCCESS)
    return false;
  for (const wchar_t *p = data.data(); *p; p += wcslen(p) + 1) arguments->emplace_back(p);
  return true;
}

bool writeArguments(const std::vector<std::wstring> &arguments, std::string *error) {
  std::wstring data;
  for (const std::wstring &a : arguments) data += a + L'\0';
  data += L'\0';
  HKEY key = nullptr;
  LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kParameters, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e == ERROR_SUCCESS) {
    e = RegSetValueExW(key, L"Arguments", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (e != ERROR_SUCCESS) *error = failure("cannot write the service kovhasp's options", static_cast<DWORD>(e));
  return e == ERROR_SUCCESS;
}

bool removeArguments(std::string *error) {
  const LONG e = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kParameters, L"Arguments");
  if (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) return true;
  *error = failure("cannot remove the service kovhasp's options", static_cast<DWORD>(e));
  return false;
}

}  // namespace kovhasp::tool::service
