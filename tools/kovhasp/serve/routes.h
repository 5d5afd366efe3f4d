// What each path of `kovhasp serve` answers: /metrics for Prometheus, / for
// a person, /api/features for programs.  Every request that waits for one
// scan is sent a body rendered once for that scan under its route's key
// (and gzipped once, for the clients that take gzip).
#ifndef KOVHASP_TOOL_SERVE_ROUTES_H
#define KOVHASP_TOOL_SERVE_ROUTES_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/report.h"
#include "options.h"
#include "render/html.h"
#include "render/writers.h"
#include "model/share.h"
#include "serve/http_server.h"

namespace kovhasp::tool {

// How long a request may wait for the scan, in seconds: Prometheus' scrape
// time-out (the X-Prometheus-Scrape-Timeout-Seconds header, `header`; null
// when absent) clamped to `timeout` (--timeout), less a margin so that the
// answer arrives before the scraper gives up.  A header that is not a
// finite number above 0 (0, negative, NaN, infinite, junk) counts as absent.
double waitSeconds(const std::string *header, double timeout);

// Whether a request's Accept-Encoding takes gzip.
bool takesGzip(const std::string *acceptEncoding);

// What each path answers: its content type, its body from a report, and
// the key under which one scan's answer to it is shared.  routes.cpp holds
// the table.
struct Route {
  const char *path;
  const char *contentType;
  bool view;  // the page: its query selects a view (PageView)
  // The body for `report` (and `view`), and its status: 503 for a failed
  // scan, except for Prometheus, for whom a failure is data.
  std::string (*render)(const Report &report, const WriteSettings &s, const PageView &view);
  bool failureIsData;
};

// The route of `path`, or null.
const Route *routeOf(const std::string &path);

// Where a test makes a request fail; all off in normal use.
struct Seams {
  // Before routing each request; what it throws is answered as the
  // handler's (500, or 503 for bad_alloc).
  std::function<void(const http::Request &)> handling;
  // Before each body is rendered; what it throws fails that answer alone.
  std::function<void(const std::string &key)> rendering;
  // Asked before each scan thread starts; true makes the start fail.
  std::function<bool()> failThreadStart;
};

class Routes {
 public:
  // At most this many distinct views of one scan are kept for the requests
  // that ask for them; past it a view is rendered for its request alone.
  static constexpr std::size_t kViewsKept = 32;
  // A scan whose page is at least this large gives its memory back to the
  // system once its answers are made (Budget::release).
  static constexpr std::size_t kBigScan = std::size_t(4) << 20;

  // A request waiting for the scan: those with one key are sent one body.
  struct Waiter {
    std::string key;
    std::shared_ptr<http::Exchange> exchange;
  };
  using Share = ScanShare<Waiter>;

  Routes(
      const Options &o, std::shared_ptr<http::Budget> budget, Share::ScanFunction scan = [] { return scanWithin(0); },
      Seams seams = Seams());
  ~Routes();  // stop()

  // The server's handler.
  void handle(const std::shared_ptr<http::Exchange> &x);
  // Lets go of every waiting request (each answered already by its late
  // answer); to be called once the server has stopped.
  void stop();

 private:
  void scanned(core::ScanResult &&scan, double seconds, std::vector<Waiter> &waiters);
  void answer(const Report &report, std::vector<Waiter> &waiters);
  http::Response render(const Route &route, const Report &report, const PageView &pageView, bool view) const;
  // The answer of a request whose scan did not end by its deadline, or
  // (stopped) before the server stopped.
  http::Response late(const Route &route, double waited, bool stopped, const PageView &view) const;
  http::Bytes keep(std::string body, bool view) const;
  void sayUp(bool up, const std::string &why);

  const Options &o_;
  const WriteSettings settings_;
  const std::shared_ptr<http::Budget> budget_;
  // The bytes of views other than the plain page: at most half the budget,
  // so that views cannot crowd out the answers every scraper shares.
  const std::shared_ptr<http::Budget> views_;
  const Seams seams_;
  std::atomic<std::size_t> pageBytes_{0};  // the last page rendered: what a view is expected to take
  std::atomic<int> health_{0};             // 0 not known yet, 1 up, -1 down: to log the changes
  Share share_;                            // last: its scan thread calls scanned()
};

}  // namespace kovhasp::tool

#endif
