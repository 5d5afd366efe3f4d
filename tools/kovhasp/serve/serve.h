// kovhasp serve: the licence manager's features over HTTP, for Prometheus
// (/metrics), for a person (/) and for programs (/api/features).
#ifndef KOVHASP_TOOL_SERVE_H
#define KOVHASP_TOOL_SERVE_H

#include <functional>
#include <string>

#include "options.h"

namespace kovhasp::tool {

constexpr unsigned short kServePort = 9947;

// For a caller that runs serve on a thread of its own (the Windows
// service): `listening` is called once serve listens, with its address and
// a function that ends serve from any thread.
struct ServeHooks {
  std::function<void(const std::string &url, std::function<void()> stop)> listening;
};

// Serves until SIGTERM, Ctrl-C or the hooks' stop; returns the exit status.
int serve(const Options &o, const ServeHooks &hooks = {});

}  // namespace kovhasp::tool

#endif
