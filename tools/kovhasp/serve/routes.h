// What each path of `kovhasp serve` answers: /metrics for Prometheus, / for
// a person, /api/features for programs.  Every request that waits for one
// scan is sent a body rendered once for that scan (and gzipped once, for
// the clients that take gzip).
#ifndef KOVHASP_TOOL_SERVE_ROUTES_H
#define KOVHASP_TOOL_SERVE_ROUTES_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "model/report.h"
#include "options.h"
#include "render/html.h"
#include "serve/http_server.h"
#include "model/share.h"

namespace kovhasp::tool {

// How long a request may wait for the scan, in seconds: Prometheus' scrape
// time-out (the X-Prometheus-Scrape-Timeout-Seconds header, `header`; null
// when absent) clamped to `timeout` (--timeout), less a margin so that the
// answer arrives before the scraper gives up.  A header that is not a
// finite number above 0 (0, negative, NaN, infinite, junk) counts as absent.
double waitSeconds(const std::string *header, double timeout);

// Whether a request's Accept-Encoding takes gzip.
bool takesGzip(const std::string *acceptEncoding);

// Test hooks, from the environment variable KOVHASP_SERVE_TEST_HOOKS (see
// serve.cpp); all off in normal use.
struct TestHooks {
  bool faults = false;              // X-Kovhasp-Test-Fault: throw, bad_alloc or render makes that fail
  std::atomic<int> failThreads{0};  // thread starts still to fail
};

class Routes {
 public:
  // A request waiting for the scan: those with one key are sent one body.
  struct Waiter {
    std::string key;
    std::shared_ptr<http::Exchange> exchange;
  };
  using Share = ScanShare<Waiter>;

  Routes(
      const Options &o, std::shared_ptr<http::Budget> budget, TestHooks *hooks,
      Share::ScanFunction scan = [] { return scanWithin(0); });
  ~Routes();  // stop()

  // The server's handler.
  void handle(const std::shared_ptr<http::Exchange> &x);
  // Lets go of every waiting request (each answered already by its late
  // answer); to be called once the server has stopped.
  void stop();

 private:
  void scanned(core::ScanResult &&scan, double seconds, std::vector<Waiter> &waiters);
  void answer(const Report &report, std::vector<Waiter> &waiters);
  http::Response render(char what, const Report &report, const PageView &view = PageView()) const;
  // The answer of a request whose scan did not end by its deadline, or
  // (stopped) before the server stopped.
  http::Response late(char what, double waited, bool stopped, const PageView &view) const;
  void sayUp(bool up, const std::string &why);

  const Options &o_;
  const std::shared_ptr<http::Budget> budget_;
  TestHooks *hooks_;
  std::atomic<int> health_{0};  // 0 not known yet, 1 up, -1 down: to log the changes
  Share share_;                 // last: its scan thread calls scanned()
};

}  // namespace kovhasp::tool

#endif
