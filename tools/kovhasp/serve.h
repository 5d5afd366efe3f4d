// kovhasp serve: the licence manager's features over HTTP, for Prometheus
// (/metrics), for a person (/) and for programs (/api/features).
#ifndef KOVHASP_TOOL_SERVE_H
#define KOVHASP_TOOL_SERVE_H

namespace kovhasp::tool {

// Runs `kovhasp serve`; argv[0] is "serve".  Returns the exit status.
int serve(int argc, char **argv);

}  // namespace kovhasp::tool

#endif
