// The server's own state, shared by http_server.cpp and the session units
// (session.h); nothing outside serve/'s HTTP server includes it.
#ifndef KOVHASP_TOOL_SERVE_SERVER_STATE_H
#define KOVHASP_TOOL_SERVE_SERVER_STATE_H

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "serve/admission.h"
#include "serve/http_server.h"

namespace kovhasp::tool::http {

// What the server knows of each connection, whatever its stream.
struct SessionBase {
  virtual ~SessionBase() = default;
  virtual void close() = 0;     // at once, whatever the phase
  virtual void stopping() = 0;  // the server stops: answer, finish or close
  virtual void deliver(Response res, std::shared_ptr<SessionBase> self) = 0;
  virtual void arm(Clock::time_point deadline, const Exchange *x) = 0;  // x's late answer, while pending
  // Bytes of the answer being written that nothing else holds.
  virtual std::size_t alone() const = 0;
  Seat seat;  // what admission reads, but for `alone`
};

struct Server::State {
  State(const Limits &l, std::shared_ptr<Budget> b, Hooks h, Handler f)
      : limits(l), budget(std::move(b)), hooks(std::move(h)), handler(std::move(f)) {}

  void accept();
  // The one place where a connection's stream is made.
  void startSession(boost::asio::ip::tcp::socket socket, std::string address);
  // Makes room for one more connection from `address` (admit()); false
  // when no connection can give way.
  bool makeRoom(const std::string &address);
  // Closes the answers that relieving() names, so that their memory comes
  // back; true when there was one.
  bool relieve();
  void beginStop();
  void awaitStop();

  const Limits limits;
  const std::shared_ptr<Budget> budget;
  const Hooks hooks;
  const Handler handler;
  std::map<std::string, std::size_t> answering;    // requests in progress per client; I/O thread only
  std::list<std::weak_ptr<SessionBase>> sessions;  // oldest first; I/O thread only
  bool stopping = false;                           // I/O thread only
  Clock::time_point stopDeadline;
  std::atomic<bool> stopAsked{false};
  // Declared last, so that answers still queued in it are destroyed while
  // the rest stands.
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer retry{io}, stopTimer{io};
  std::optional<boost::asio::signal_set> signals;
};

// A new connection's session, started: a plain one (session_plain.cpp) or
// one over TLS under `tls` (session_tls.cpp).
std::shared_ptr<SessionBase> startPlain(Server::State &s, boost::asio::ip::tcp::socket socket, std::string address);
std::shared_ptr<SessionBase> startTls(Server::State &s, boost::asio::ip::tcp::socket socket, std::string address,
                                      std::shared_ptr<web::TlsContext> tls);

}  // namespace kovhasp::tool::http

#endif
