// Admission for `kovhasp serve`'s HTTP server: at the connection cap, which
// connection gives way to a new one, and under memory pressure, which
// answers are closed.  Functions over a snapshot of the sessions, with no
// socket, so that a table test can hold the policy.
#ifndef KOVHASP_TOOL_SERVE_ADMISSION_H
#define KOVHASP_TOOL_SERVE_ADMISSION_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "serve/http_server.h"

namespace kovhasp::tool::http {

// Where a connection stands.
enum class Phase {
  starting,   // a handshake, for a stream that has one
  reading,    // waiting for a request, none of it read yet or part of it
  answering,  // a request handed to the handler, no answer yet
  writing,    // an answer being sent
  lingering,  // the send side shut, the client's input drained, then closed
};

// One connection as admission sees it.
struct Seat {
  Phase phase = Phase::starting;
  Clock::time_point since;  // the phase began, or the last byte was sent
  std::string peer;         // the client's address
  std::size_t served = 0;   // answers sent whole
  Clock::time_point began;  // the phase began
  std::size_t alone = 0;    // bytes of the answer being written that nothing else holds
};

struct Admission {
  bool admit = false;                 // the newcomer may open
  std::optional<std::size_t> victim;  // the index in the snapshot to close first
};

// For a new connection from `address`, given every open one (oldest first):
// whether it may open, and which connection gives way (see Limits).
Admission admit(const std::vector<Seat> &seats, const std::string &address, const Limits &limits,
                Clock::time_point now);

// Under memory pressure, with `excess` bytes to free: the answers stalled
// for Limits::stallTime, oldest first; when there are none, the answers
// taking longer than stallTime to write, begun longest ago first, until
// what they alone hold covers the excess.  Closed so that their memory
// comes back.
std::vector<std::size_t> relieving(const std::vector<Seat> &seats, std::size_t excess, const Limits &limits,
                                   Clock::time_point now);

}  // namespace kovhasp::tool::http

#endif
