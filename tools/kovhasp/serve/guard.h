// The web configuration in front of the routes: each request's login and
// the rate limit, the configured headers, the TLS context of each new
// connection.  A login's bcrypt runs on threads of the guard's own, never
// on the I/O thread, so a thousand wrong passwords slow nobody else.
#ifndef KOVHASP_TOOL_SERVE_GUARD_H
#define KOVHASP_TOOL_SERVE_GUARD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "serve/http_server.h"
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
  // server goes, since they hold its exchanges.
  void stop();

 private:
  bool submit(std::function<void()> task);
  void work();

  web::Live &live_;
  const Next next_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kovhasp::tool

#endif
