// A small HTTP/1.1 server for `kovhasp serve`, on Boost.Beast.  One I/O
// thread carries every connection and every timer, so idle and slow clients
// cost a socket and a timer rather than a thread.  The server only carries
// bytes: a handler is handed each request as an Exchange and answers it
// once, then or later, from any thread, with a body that many answers may
// share.
//
// Its parts: request.* judges each request head, admission.* chooses who
// gives way at the caps, session.h carries one connection (a template on
// its stream, instantiated apart for plain TCP and for TLS in
// session_plain.cpp and session_tls.cpp), and http_server.cpp accepts the
// connections and makes every stream in one place (startSession).
// Hooks::admit is the one place before routing where a request can be
// refused (401, say).
#ifndef KOVHASP_TOOL_HTTP_SERVER_H
#define KOVHASP_TOOL_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovhasp::tool::web {
struct TlsContext;  // serve/tls_openssl.h
}

namespace kovhasp::tool::http {

using Clock = std::chrono::steady_clock;

// The memory that answers hold: bodies and connections still being
// written.  Past `cap`, new requests are answered 503.  When what is held
// falls to a quarter of a peak of at least 16 MB, `released` is called
// (to give the freed memory back to the system), on the thread that let
// it go.  Thread-safe.
class Budget {
 public:
  explicit Budget(std::size_t cap, std::function<void()> released = nullptr)
      : cap_(cap), released_(std::move(released)) {}
  void take(std::size_t n) {
    const std::size_t now = used_ += n;
    std::size_t peak = peak_;
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void give(std::size_t n) {
    const std::size_t now = used_ -= n;
    std::size_t peak = peak_;
    if (released_ && peak >= kReleaseFrom && now <= peak / 4 && peak_.compare_exchange_strong(peak, now)) released_();
  }
  // Calls `released` now: memory outside the budget (a big scan's) has
  // gone.
  void release() const {
    if (released_) released_();
  }
  std::size_t used() const { return used_; }
  bool over() const { return used_ > cap_; }
  std::size_t cap() const { return cap_; }

 private:
  static constexpr std::size_t kReleaseFrom = std::size_t(16) << 20;
  const std::size_t cap_;
  const std::function<void()> released_;
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> peak_{0};  // since `released` was last called
};

// An answer's bytes, immutable once made and shared by every answer that
// sends them; counted in `budget` for as long as any answer holds them.
using Bytes = std::shared_ptr<const std::string>;
Bytes makeBytes(std::string s, const std::shared_ptr<Budget> &budget);

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // origin-form, "/metrics?x=1", also for an absolute-form target
  std::string path;    // target up to '?'
  std::string query;   // after '?', "" when none
  std::string host;    // the authority's host (no port, IPv6 without brackets), lower case; "" when none
  std::string peer;    // the client's address
  std::vector<std::pair<std::string, std::string>> headers;
  Clock::time_point received;  // when the head was read whole

  // The value of the first header named `name` (case-insensitive), or null.
  const std::string *header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  Bytes body;                                                // null: none
  std::vector<std::pair<std::string, std::string>> headers;  // added as given
  bool close = false;                                        // close the connection once sent

  // A short text answer, its body made here (not counted in any budget).
  static Response text(int status, std::string body);
};

// One request being answered.  Whoever holds it answers it once, from any
// thread; later answers are dropped.  One that nobody answered is
// answered 500 when the last reference goes.
class Exchange {
 public:
  virtual ~Exchange() = default;
  const Request &request() const { return request_; }
  // Sends `res` unless the request was answered already; true when this
  // call answered it.
  virtual bool answer(Response res) = 0;
  // Whether it is answered (or its connection gone): waiters may drop it.
  virtual bool done() const = 0;
  // Unless answered by `deadline`, the I/O thread answers `late()` then;
  // and at once when the server stops, with the connection closed after
  // it.  From any thread.
  virtual void deadline(Clock::time_point deadline, std::function<Response()> late) = 0;

 protected:
  explicit Exchange(Request r) : request_(std::move(r)) {}
  Request request_;
};

// Runs on the I/O thread for each request read whole; must not block, but
// may hand the exchange to another thread (a login check that takes a
// bcrypt's time, say) and answer or route it there.  Whatever it throws is
// answered 500 (503 for bad_alloc).
using Handler = std::function<void(std::shared_ptr<Exchange>)>;

struct Limits {
  // Connections open at once.  At the cap a new connection displaces the
  // one whose answer has been stalled longest (unread for `stallTime`),
  // else the oldest kept open between requests, else the oldest not taking
  // an answer of a client that holds more than twice the newcomer's
  // connections (its own among them), else, of the connections still
  // sending their first request or in their handshake, the oldest of the
  // client holding the most of them.  When none can give way, a client
  // holding fewer than two still opens, up to the reserve past the cap;
  // else the answer that has taken longest to write (over `stallTime`)
  // gives way; else the new connection is closed (serve/admission.h).
  std::size_t connections = 256;
  // Past the cap, connections kept for clients that hold fewer than two.
  std::size_t reserve = 32;
  // Requests being answered or written at once for one client address;
  // past it: 429.
  std::size_t perClient = 64;
  std::size_t headBytes = 8192;  // request line and header fields; over it: 431
  // From a connection's opening (or its previous response) until its next
  // request has arrived whole; then the connection is closed.
  std::chrono::milliseconds readTime{10000};
  std::chrono::milliseconds writeTime{10000};  // to send one response
  // An answer the client has taken nothing of for this long may be closed
  // to make room (a connection, or memory) for others.
  std::chrono::milliseconds stallTime{1000};
  // After a closing answer: how long the client's input is drained, so the
  // answer arrives rather than a reset.
  std::chrono::milliseconds lingerTime{1000};
  // From stop() until the last answers have been given up on.
  std::chrono::milliseconds stopTime{1500};
  std::size_t connectionBytes = 16384;  // counted in the budget for each connection
};

struct Hooks {
  // Whether requests may name this host (Request::host); null: any.
  std::function<bool(const std::string &host)> hostAllowed;
  // Before routing, on the I/O thread: an answer that refuses the request
  // (401, say), or nothing to route it.  Must not block.
  std::function<std::optional<Response>(const Request &)> admit;
  // For each new connection, on the I/O thread: its TLS context, or null
  // for plain HTTP.
  std::function<std::shared_ptr<kovhasp::tool::web::TlsContext>()> tls;
  // Headers added to every answer after the server's own (a web
  // configuration's); on the I/O thread.
  std::function<std::vector<std::pair<std::string, std::string>>()> headers;
};

// Whether s is an IPv4 or IPv6 literal that Server::bind takes.
bool isAddress(const std::string &s);

class Server {
 public:
  // Binds `address` (an IPv4 or IPv6 literal; "" for every interface, IPv6
  // and IPv4 both) and `port` (0: any free port).  Null on failure, with the
  // reason in *error.
  static std::unique_ptr<Server> bind(const std::string &address, unsigned short port, const Limits &limits,
                                      std::shared_ptr<Budget> budget, Hooks hooks, Handler handler, std::string *error);
  ~Server();

  unsigned short port() const;
  // Serves until stop(), or SIGINT or SIGTERM when `signals` (a console
  // control event on Windows).  Then answers the requests in flight through
  // their late answer, gives their writes up to Limits::stopTime, closes
  // every connection and returns.
  void run(bool signals = true);
  // From any thread, any number of times, also before run().
  void stop();
  // Exchanges still held elsewhere must be let go before the Server goes.

  struct State;  // http_server.cpp's alone

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kovhasp::tool::http

#endif
