// One scan of the licence manager at a time, shared by every request that
// comes while it runs.  A request that arrives while a scan is in flight
// waits for that scan; one that arrives when none is starts the next.  The
// scan cannot be cancelled, so it runs on a thread of its own, kept between
// scans: a scan its requests gave up on runs to its end, later requests
// join it, and the next starts only after it.  No thread waits for a
// request: a waiter is data, answered by the scan thread once the scan has
// ended, or earlier by its own deadline.
#ifndef KOVHASP_TOOL_SERVE_SHARED_H
#define KOVHASP_TOOL_SERVE_SHARED_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/scanner.h"
#include "serve/http_server.h"

namespace kovhasp::tool {

class ScanShare {
 public:
  struct Waiter {
    std::string key;  // what it wants: waiters with one key are sent one body
    std::shared_ptr<http::Exchange> exchange;
  };
  using ScanFunction = std::function<Scan()>;
  // On the scan thread, once a scan has ended: answers the waiters.  What
  // it throws, or leaves unanswered, is answered 500 (503 for bad_alloc).
  using Scanned = std::function<void(const std::shared_ptr<const Scan> &, std::vector<Waiter> &)>;
  // Test hook: asked before each thread start; true makes the start fail.
  using FailThreadStart = std::function<bool()>;

  ScanShare(ScanFunction scan, Scanned scanned, FailThreadStart fail = nullptr);
  ~ScanShare();  // stop()
  ScanShare(const ScanShare &) = delete;
  ScanShare &operator=(const ScanShare &) = delete;

  // Adds w to the scan in flight, or starts one.  False, w untouched, when
  // the scan thread could not start or the share has stopped.
  bool wait(Waiter &w);
  // Drops every waiter and waits until answers being made have been given;
  // a scan in flight ends on its own thread, unheard.  From then on wait()
  // refuses.
  void stop();
  // Scans started so far.
  std::uint64_t started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kovhasp::tool

#endif
