// kovhasp serve: the licence manager's features over HTTP, for Prometheus
// (/metrics), for a person (/) and for programs (/api/features).
#ifndef KOVHASP_TOOL_SERVE_H
#define KOVHASP_TOOL_SERVE_H

#include "options.h"

namespace kovhasp::tool {

constexpr unsigned short kServePort = 9947;

// Serves until SIGTERM or Ctrl-C; returns the exit status.
int serve(const Options &o);

}  // namespace kovhasp::tool

#endif
