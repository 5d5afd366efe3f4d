// Whether anything accepts a connection on the licence manager's port.
#ifndef KOVHASP_TOOL_PROBE_H
#define KOVHASP_TOOL_PROBE_H

namespace kovhasp::tool {

// One plain TCP connect to 127.0.0.1:1947, closed at once without a byte
// sent; true when it was accepted within `timeoutMs`.
bool serviceListens(int timeoutMs = 2000);

}  // namespace kovhasp::tool

#endif
