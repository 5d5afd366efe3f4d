// The web configuration in front of the routes: each request's login and
// the rate limit, the configured headers, the TLS context of each new
// connection.  A login's bcrypt runs on threads of the guard's own, never
// on the I/O thread, and those threads are shared fairly between client
// addresses, so that clients that fail cannot starve one that logs in.
#ifndef KOVHASP_TOOL_SERVE_GUARD_H
#define KOVHASP_TOOL_SERVE_GUARD_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serve/http_server.h"
#include "serve/log.h"
#include "serve/web.h"

namespace kovhasp::tool {

class Guard {
 public:
  using Next = std::function<void(const std::shared_ptr<http::Exchange> &)>;

  Guard(web::Live &live, Next next) : live_(live), next_(std::move(next)) {}
  ~Guard() { stop(); }

  // The server's handler: refuses the request, or passes it to `next`
  // (here, or on a guard thread after a bcrypt).
  void handle(const std::shared_ptr<http::Exchange> &x);
  // Hooks::tls: the context for a new connection (null: plain HTTP).
  std::shared_ptr<web::TlsContext> tls() { return live_.current()->tls; }
  // Hooks::headers: the configured headers for an answer.
  std::vector<std::pair<std::string, std::string>> headers();
  // Lets the checks in progress end and ends the threads; before the
  // server goes, since they hold its exchanges.  Says what is still folded.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  // One bcrypt, and every request that waits for its verdict: requests
  // with the same Authorization under the same configuration share it.
  struct Flight {
    std::shared_ptr<const web::Site> site;
    std::string authorization, owner;  // owner: the address whose turn it takes
    std::vector<std::shared_ptr<http::Exchange>> waiting;
  };
  // What the guard knows of one client address.
  struct Client {
    std::deque<std::shared_ptr<Flight>> queued;
    std::size_t running = 0;
    unsigned failures = 0;  // refused logins in a row
    Clock::time_point failed;
  };
  using Key = std::pair<const web::Site *, std::string>;

  // Whether c keeps failing: its checks wait behind everyone else's.
  static bool failing(const Client &c, Clock::time_point now);
  // Queues x's check (or joins it to one in flight); false when this
  // address may not queue one more, or the queue is full.
  bool enqueue(const std::shared_ptr<http::Exchange> &x, const std::shared_ptr<const web::Site> &site,
               const std::string &authorization, Clock::time_point now, bool *tooMany);
  // The next flight to run: addresses in turn, those that have not been
  // failing first; null when none may run now.  Holds mutex_.
  std::shared_ptr<Flight> pick(Clock::time_point now);
  void finish(const std::shared_ptr<Flight> &f, const web::Gate::Result &r);
  // A refused login for the log: said here, or on the I/O thread (`io`)
  // handed to a guard thread, since a log (the Windows event log, a full
  // pipe to journald) may block.
  void refused(const std::string &peer, const std::string &why, bool io);
  void sayDue(bool all);
  void startThread();  // holds mutex_
  void work();

  web::Live &live_;
  const Next next_;
  web::RefusalFolder folder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Client> clients_;
  std::map<Key, std::shared_ptr<Flight>> flights_;  // queued or running
  std::deque<std::string> turns_;                   // addresses with flights queued, next first
  std::size_t queued_ = 0, failingRunning_ = 0;
  // Refusals answered late by the I/O thread's timer, held until then.
  std::vector<std::shared_ptr<http::Exchange>> held_;
  std::vector<std::string> unsaid_;  // lines from the I/O thread, for a guard thread to say
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kovhasp::tool

#endif
