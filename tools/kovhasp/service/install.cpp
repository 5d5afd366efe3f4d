#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "output.h"
#include "serve/serve.h"
#include "service/eventlog.h"
#include "service/firewall.h"
#include "service/service.h"
#include "service/windows.h"

namespace kovhasp::tool::service {

namespace {

constexpr int kDone = 0, kFailed = 1;

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

struct Handle {
  SC_HANDLE h = nullptr;
  ~Handle() {
    if (h) CloseServiceHandle(h);
  }
};

// The address and port of the last --listen, as serve takes them.
void listenOf(const Options &o, std::string *address, unsigned short *port) {
  *address = "127.0.0.1";
  *port = kServePort;
  if (!o.listen) return;
  const std::size_t colon = o.listen->rfind(':');
  if (colon == std::string::npos) return;
  std::string host = o.listen->substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  *address = host;
  *port = static_cast<unsigned short>(std::stoul("0" + o.listen->substr(colon + 1)));
}

bool loopback(const std::string &address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

// Waits while the service is in `pending`, as long as it keeps reporting
// progress; its last status.
SERVICE_STATUS_PROCESS waitWhile(SC_HANDLE service, DWORD pending) {
  SERVICE_STATUS_PROCESS s{};
  DWORD checkpoint = 0;
  auto progress = std::chrono::steady_clock::now();
  for (;;) {
    DWORD n = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&s), sizeof s, &n)) return s;
    if (s.dwCurrentState != pending) return s;
    const auto now = std::chrono::steady_clock::now();
    if (s.dwCheckPoint != checkpoint) {
      checkpoint = s.dwCheckPoint;
      progress = now;
    } else if (now - progress > std::chrono::milliseconds(s.dwWaitHint) + std::chrono::seconds(10)) {
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Stops the service if it runs; false with the reason in *error.
bool stopService(SC_HANDLE service, std::string *error) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD e = GetLastError();
    if (e == ERROR_SERVICE_NOT_ACTIVE) return true;
    if (e != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      *error = failure("cannot stop the service kovhasp", e);
      return false;
    }
  }
  const SERVICE_STATUS_PROCESS s = waitWhile(service, SERVICE_STOP_PENDING);
  if (s.dwCurrentState != SERVICE_STOPPED) {
    *error = "the service kovhasp did not stop in time";
    return false;
  }
  return true;
}

int fail(const std::string &message) {
  writeErr("kovhasp: " + message + "\n");
  return kFailed;
}

// What the service runs: the manager's command line (ImagePath) and serve's
// options, one string each, in its Parameters key.
struct Configuration {
  std::wstring commandLine;
  std::vector<std::wstring> arguments;
  bool hasArguments = false;
};

bool readConfiguration(SC_HANDLE service, Configuration *c, std::string *error) {
  DWORD n = 0;
  QueryServiceConfigW(service, nullptr, 0, &n);
  std::vector<BYTE> buffer(n ? n : sizeof(QUERY_SERVICE_CONFIGW));
  auto *q = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
  if (!QueryServiceConfigW(service, q, static_cast<DWORD>(buffer.size()), &n)) {
    *error = failure("cannot read the service kovhasp's configuration", GetLastError());
    return false;
  }
  c->commandLine = q->lpBinaryPathName ? q->lpBinaryPathName : L"";
  c->hasArguments = readArguments(&c->arguments);
  return true;
}

bool writeConfiguration(SC_HANDLE service, const Configuration &c, std::string *error) {
  if (!ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                            c.commandLine.c_str(), nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", L"",
                            L"Kovhasp licence exporter")) {
    *error = failure("cannot change the service kovhasp", GetLastError());
    return false;
  }
  return c.hasArguments ? writeArguments(c.arguments, error) : removeArguments(error);
}

// Starts the service and waits until it runs; false with the reason.
bool startService(SC_HANDLE service, std::string *error) {
  // The manager locks its database while it starts the services of a boot.
  for (int tries = 0; !StartServiceW(service, 0, nullptr); ++tries) {
    const DWORD e = GetLastError();
    if (e == ERROR_SERVICE_ALREADY_RUNNING) break;
    if (e != ERROR_SERVICE_DATABASE_LOCKED || tries == 300) {
      *error = failure("cannot start the service kovhasp", e);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const SERVICE_STATUS_PROCESS s = waitWhile(service, SERVICE_START_PENDING);
  if (s.dwCurrentState == SERVICE_RUNNING) return true;
  const DWORD code = s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 0 : s.dwWin32ExitCode;
  *error = code ? failure("the service kovhasp did not start", code)
                : "the service kovhasp did not start; the Application event log says why";
  return false;
}

std::string dryErrors;
void keepDryError(std::string_view text) {
  if (dryErrors.size() < 4096) dryErrors.append(text);
}

// Runs serve with these options here, until it listens, and stops it: what
// the service would meet (the web configuration, the address and port)
// short of the account it runs under.  Empty, or what serve said.
std::string dryStart(const Options &o) {
  dryErrors.clear();
  writeErr("kovhasp: trying the new configuration here before the service takes it\n");
  StopToken token;
  bool listened = false;
  token.listening = [&](const std::string &) {
    listened = true;
    token.requestStop();
  };
  copyErrorsTo(keepDryError);
  const int status = serve(o, &token);
  copyErrorsTo(nullptr);
  if (listened) return std::string();
  std::string why = dryErrors;
  if (why.rfind("kovhasp: ", 0) == 0) why.erase(0, 9);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  return why.empty() ? "serve ended with status " + std::to_string(status) : why;
}

}  // namespace

int install(const Options &o) {
  const std::wstring exe = modulePath();
  // serve's options go to the service's Parameters key, one string each,
  // which `service run` reads: no quoting, and nothing the manager expands.
  Configuration next;
  next.commandLine = quoted(exe) + L" service run";
  for (const std::string &arg : o.serveArgs) next.arguments.push_back(wide(arg));
  next.hasArguments = true;

  Handle scm, service;
  scm.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!scm.h) return fail(failure("cannot open the service control manager", GetLastError()));
  const DWORD access =
      SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE;
  std::string error;
  // Installed before: it keeps running with what it has until these
  // options have shown that they serve.
  service.h = OpenServiceW(scm.h, kName, access);
  const bool created = service.h == nullptr;
  Configuration previous;
  bool wasRunning = false;
  if (!created) {
    if (!readConfiguration(service.h, &previous, &error)) return fail(error);
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    wasRunning = QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&s), sizeof s, &n) &&
                 s.dwCurrentState != SERVICE_STOPPED;
    if (!stopService(service.h, &error)) return fail(error);
  } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    return fail(failure("cannot open the service kovhasp", GetLastError()));
  }
  // The port is free now: these options, tried here.
  const std::string why = dryStart(o);
  if (!why.empty()) {
    std::string message = "the new configuration cannot serve: " + why;
    if (!created) {
      std::string restartError;
      if (wasRunning && !startService(service.h, &restartError))
        message += "; the service kovhasp keeps its previous configuration, but " + restartError;
      else
        message += wasRunning ? "; the service kovhasp runs on with its previous configuration"
                              : "; the service kovhasp keeps its previous configuration";
    }
    return fail(message);
  }

  if (created) {
    service.h = CreateServiceW(scm.h, kName, L"Kovhasp licence exporter", access, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, next.commandLine.c_str(), nullptr, nullptr,
                               nullptr, L"NT AUTHORITY\\LocalService", L"");
    if (!service.h) return fail(failure("cannot create the service kovhasp", GetLastError()));
  }
  if (!writeConfiguration(service.h, next, &error)) return fail(error);

  wchar_t about[] = L"Serves the licences that the licence manager reports, for Prometheus (/metrics) and people (/).";
  SERVICE_DESCRIPTIONW description{about};
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  // Restarted after a failure: at once, after 10 s, then every minute.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failures{86400, nullptr, nullptr, 3, actions};
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description) ||
      !ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failures))
    return fail(failure("cannot configure the service kovhasp", GetLastError()));
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
    const DWORD e = GetLastError();
    // A system without delayed starts (Wine) still starts it at boot.
    if (e != ERROR_INVALID_LEVEL) return fail(failure("cannot configure the service kovhasp", e));
    writeErr("kovhasp: this system starts no service delayed; kovhasp starts with the others at boot\n");
  }

  if (!registerSource(exe, &error)) return fail(error);
  std::string address;
  unsigned short port = 0;
  listenOf(o, &address, &port);
  if (!loopback(address)) {
    if (!addFirewallRule(exe, port, o.remoteAddresses.value_or(""), &error)) return fail(error);
  } else if (!removeFirewallRule(&error)) {
    return fail(error);
  }

  if (!startService(service.h, &error)) {
    std::string message = error;
    if (created) {
      // A new service that cannot run goes again, with what came with it.
      stopService(service.h, &error);
      DeleteService(service.h);
      removeFirewallRule(&error);
      unregisterSource(&error);
      message += "; it is removed again";
    } else {
      // One installed before gets back what it had, and runs as it did.
      stopService(service.h, &error);
      std::string restoreError;
      if (!writeConfiguration(service.h, previous, &restoreError))
        message += "; " + restoreError;
      else if (wasRunning && !startService(service.h, &restoreError))
        message += "; its previous configuration is back, but " + restoreError;
      else
        message += "; its previous configuration is back";
    }
    return fail(message);
  }
  writeOut("kovhasp: the service kovhasp runs, listening on " + address + ":" + std::to_string(port) + "\n");
  return kDone;
}

int uninstall() {
  Handle scm, service;
  scm.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm.h) return fail(failure("cannot open the service control manager", GetLastError()));
  std::string error;
  service.h = OpenServiceW(scm.h, kName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (service.h) {
    if (!stopService(service.h, &error)) return fail(error);
    if (!DeleteService(service.h) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
      return fail(failure("cannot remove the service kovhasp", GetLastError()));
  } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    return fail(failure("cannot open the service kovhasp", GetLastError()));
  }
  if (!removeFirewallRule(&error) || !unregisterSource(&error)) return fail(error);
  writeOut("kovhasp: the service kovhasp is removed\n");
  return kDone;
}

int command(const Options &o) {
  if (o.serviceAction == "install") return install(o);
  if (o.serviceAction == "uninstall") return uninstall();
  return run(o);
}

}  // namespace kovhasp::tool::service
