// kovhasp serve: the licence manager's features over HTTP, for Prometheus
// (/metrics), for a person (/) and for programs (/api/features).
#ifndef KOVHASP_TOOL_SERVE_H
#define KOVHASP_TOOL_SERVE_H

#include <functional>
#include <mutex>
#include <string>

#include "options.h"

namespace kovhasp::tool {

constexpr unsigned short kServePort = 9947;

// Ends a serve() that runs on another thread: a Windows service's main
// function calls requestStop() on the service manager's stop.
class StopToken {
 public:
  // From any thread, any number of times, also before serve() has started
  // (serve then returns at once).  serve() returns within about 2 s, with
  // the requests in flight answered (kovhasp_up 0) or closed.
  void requestStop();
  bool stopRequested() const;
  // Called on serve()'s thread once it listens, with what it listens on;
  // set before serve() starts.
  std::function<void(const std::string &where)> listening;

 private:
  friend int serve(const Options &, StopToken *);
  // serve()'s own stop while it runs; null otherwise.
  void attach(std::function<void()> stop);
  mutable std::mutex mutex_;
  std::function<void()> stop_;
  bool requested_ = false;
};

// Serves until SIGTERM or SIGINT, on Windows until any console control
// event (Ctrl-C, Ctrl-Break, closing the console, logoff, shutdown); with
// `stop` given, on Windows only until stop->requestStop(), since a service
// must ignore a logoff.  Returns the exit status: 0 once stopped, 1 cannot
// listen, 2 a usage error.
int serve(const Options &o, StopToken *stop = nullptr);

}  // namespace kovhasp::tool

#endif
