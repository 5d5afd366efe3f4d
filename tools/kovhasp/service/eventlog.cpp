#include "service/eventlog.h"

#include "service/messages.h"
#include "service/windows.h"

namespace kovhasp::tool::service {

namespace {

constexpr wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kovhasp";

}  // namespace

void logEvent(Event e, const std::string &details) {
  DWORD id = KOVHASP_MSG_STARTED;
  WORD type = EVENTLOG_INFORMATION_TYPE;
  switch (e) {
    case Event::started: break;
    case Event::stopped: id = KOVHASP_MSG_STOPPED; break;
    case Event::lmFailed: id = KOVHASP_MSG_LM_FAILED, type = EVENTLOG_WARNING_TYPE; break;
    case Event::lmRecovered: id = KOVHASP_MSG_LM_RECOVERED; break;
    case Event::configError: id = KOVHASP_MSG_CONFIG_ERROR, type = EVENTLOG_ERROR_TYPE; break;
    case Event::loginRefused: id = KOVHASP_MSG_LOGIN_REFUSED, type = EVENTLOG_WARNING_TYPE; break;
  }
  HANDLE log = RegisterEventSourceW(nullptr, kName);
  if (!log) return;
  const std::wstring text = wide(details);
  const wchar_t *strings[] = {text.c_str()};
  ReportEventW(log, type, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

bool registerSource(const std::wstring &exe, std::string *error) {
  HKEY key = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) {
    *error = failure("cannot register the event source kovhasp", static_cast<DWORD>(r));
    return false;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  r = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(exe.c_str()),
                     static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t)));
  if (r == ERROR_SUCCESS)
    r = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types), sizeof types);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    *error = failure("cannot register the event source kovhasp", static_cast<DWORD>(r));
    return false;
  }
  return true;
}

bool unregisterSource(std::string *error) {
  const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
    *error = failure("cannot remove the event source kovhasp", static_cast<DWORD>(r));
    return false;
  }
  return true;
}

}  // namespace kovhasp::tool::service
