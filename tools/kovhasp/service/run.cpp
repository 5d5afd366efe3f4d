#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "serve/log.h"
#include "serve/serve.h"
#include "service/eventlog.h"
#include "service/service.h"
#include "service/windows.h"

namespace kovhasp::tool::service {

namespace {

constexpr int kUsage = 2;
constexpr DWORD kStartHint = 10000, kStopHint = 5000;

// What the control handler (on the dispatcher's thread) and the service's
// own thread share.
struct Service {
  const Options *options = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex m;
  std::condition_variable changed;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, kStartHint};
  StopToken stop;
  std::string listening;  // where serve listens, once it does
  bool stopping = false, ended = false;
  std::string errors;      // what serve said on standard error before it listened
  std::string badOptions;  // why the options in the registry do not parse

  // Reports `state`; a pending state with the next checkpoint.  Holds m.
  void report(DWORD state, DWORD hint = 0) {
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? hint : 0;
    SetServiceStatus(handle, &status);
  }
};

Service the;

void keepError(std::string_view text) {
  std::lock_guard<std::mutex> lock(the.m);
  if (the.errors.size() < 4096) the.errors.append(text);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      std::lock_guard<std::mutex> lock(the.m);
      if (!the.stopping && !the.ended) {
        the.stopping = true;
        the.report(SERVICE_STOP_PENDING, kStopHint);
        the.stop.requestStop();
        the.changed.notify_all();
      }
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void onLog(LogEvent e, std::string_view message) {
  switch (e) {
    case LogEvent::lmFailed: return logEvent(Event::lmFailed, std::string(message));
    case LogEvent::lmRecovered: return logEvent(Event::lmRecovered, std::string(message));
    // Folded by the guard: at most one entry a minute for each address and
    // reason, with the count.
    case LogEvent::loginRefused: return logEvent(Event::loginRefused, std::string(message));
  }
}

// A text without its "kovhasp: " and its last line feed, for the log.
std::string plain(std::string s) {
  if (s.rfind("kovhasp: ", 0) == 0) s.erase(0, 9);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void WINAPI serviceMain(DWORD, wchar_t **) {
  the.handle = RegisterServiceCtrlHandlerExW(kName, control, nullptr);
  if (!the.handle) return;
  {
    std::lock_guard<std::mutex> lock(the.m);
    the.report(SERVICE_START_PENDING, kStartHint);
  }
  if (!the.badOptions.empty()) {
    // A Parameters key edited by hand: the manager hears the failure, the log why.
    logEvent(Event::configError, "the options in the service's Parameters key: " + the.badOptions);
    std::lock_guard<std::mutex> lock(the.m);
    the.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    the.status.dwServiceSpecificExitCode = kUsage;
    the.report(SERVICE_STOPPED);
    return;
  }
  // While serve ends (it waits for the scans in flight, each bounded by its
  // deadline), the manager hears that it is still ending.
  std::thread progress([] {
    std::unique_lock<std::mutex> lock(the.m);
    while (!the.ended) {
      the.changed.wait_for(lock, std::chrono::milliseconds(kStopHint / 2));
      if (the.stopping && !the.ended) the.report(SERVICE_STOP_PENDING, kStopHint);
    }
  });

  copyErrorsTo(keepError);
  the.stop.listening = [](const std::string &where) {
    copyErrorsTo(nullptr);
    std::lock_guard<std::mutex> lock(the.m);
    the.listening = where;
    if (!the.stopping) the.report(SERVICE_RUNNING);
    std::string options;
    for (const std::string &arg : the.options->serveArgs) options += (options.empty() ? "" : ", ") + arg;
    logEvent(Event::started, "listening on " + where + (options.empty() ? "" : " (options: " + options + ")"));
  };
  setLogSink(onLog);
  const int status = serve(*the.options, &the.stop);
  setLogSink(nullptr);
  copyErrorsTo(nullptr);

  std::unique_lock<std::mutex> lock(the.m);
  if (the.listening.empty()) {
    logEvent(Event::configError,
             the.errors.empty() ? "serve ended with status " + std::to_string(status) : plain(the.errors));
    the.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    the.status.dwServiceSpecificExitCode = static_cast<DWORD>(status);
  } else {
    logEvent(Event::stopped, the.stopping ? "stopped on request" : "serve ended with status " + std::to_string(status));
    if (status != 0) {
      the.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      the.status.dwServiceSpecificExitCode = static_cast<DWORD>(status);
    }
  }
  the.ended = true;
  the.changed.notify_all();
  lock.unlock();
  progress.join();
  lock.lock();
  the.report(SERVICE_STOPPED);
}

}  // namespace

int run(const Options &o) {
  // serve's options as `service install` keeps them, one string each (older
  // installs put them on the command line instead).
  static Options fromRegistry;
  std::vector<std::wstring> stored;
  the.options = &o;
  if (o.serveArgs.empty() && readArguments(&stored)) {
    std::vector<std::string> args{"service", "run"};
    for (const std::wstring &a : stored) args.push_back(narrow(a));
    const Parsed parsed = parseCommandLine(args);
    if (parsed.run) {
      fromRegistry = parsed.options;
      the.options = &fromRegistry;
    } else {
      the.badOptions = plain(parsed.error.empty() ? parsed.out : parsed.error);
    }
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(kName), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD e = GetLastError();
    if (e == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      writeErr("kovhasp: 'service run' is for the service control manager; 'kovhasp serve' serves from here\n");
      return kUsage;
    }
    writeErr("kovhasp: " + failure("cannot reach the service control manager", e) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace kovhasp::tool::service
