// A small HTTP/1.1 server for `kovhasp serve`, on Boost.Beast: one I/O
// thread carries every connection, so idle and slow clients cost a timer
// and a socket rather than a thread; handlers run on worker threads, since
// they may wait for a scan.
#ifndef KOVHASP_TOOL_HTTP_SERVER_H
#define KOVHASP_TOOL_HTTP_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kovhasp::tool::http {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target, e.g. "/metrics?x=1"
  std::vector<std::pair<std::string, std::string>> headers;
  Clock::time_point received;  // when the head was read whole

  // The value of the first header named `name` (case-insensitive), or null.
  const std::string *header(const std::string &name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // added as given
};

// Runs on a worker thread, once per request read whole; may block.
using Handler = std::function<Response(const Request &)>;

struct Limits {
  // Connections open at once.  At the cap a new connection closes the
  // oldest one still waiting for its request, or is closed itself when
  // every connection is busy.
  std::size_t connections = 256;
  std::size_t headBytes = 8192;  // request line and header fields; over it: 431
  // From a connection's opening (or its previous response) until its next
  // request has arrived whole; then the connection is closed.
  std::chrono::milliseconds readTime{10000};
  std::chrono::milliseconds writeTime{10000};  // to send one response
  // Handlers running or waiting for a worker at once; over it: 503.
  std::size_t requests = 64;
};

// Whether s is an IPv4 or IPv6 literal that Server::bind takes.
bool isAddress(const std::string &s);

class Server {
 public:
  // Binds `address` (an IPv4 or IPv6 literal) and `port` (0: any free port).
  // Null on failure, with the reason in *error.
  static std::unique_ptr<Server> bind(const std::string &address, unsigned short port,
                                      const Limits &limits, Handler handler, std::string *error);
  ~Server();

  unsigned short port() const;
  // Serves until stop(), SIGINT or SIGTERM (a console control event on
  // Windows); then closes every connection and returns once the handlers in
  // progress have ended.
  void run();
  // From any thread.
  void stop();

 private:
  struct State;
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kovhasp::tool::http

#endif
