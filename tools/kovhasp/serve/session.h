// One client connection of the HTTP server, over a Stream (stream.h):
// plain TCP or TLS, made in session_plain.cpp and session_tls.cpp.  Its
// reading of requests is in session_read.cpp, its writing of answers in
// session_write.cpp, the rest in session.cpp.  Everything in a session
// runs on the I/O thread.
#ifndef KOVHASP_TOOL_SERVE_SESSION_H
#define KOVHASP_TOOL_SERVE_SESSION_H

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>

#include "serve/request.h"
#include "serve/server_state.h"
#include "serve/stream.h"

namespace kovhasp::tool::http {

class ExchangeImpl;

class Session final : public SessionBase, public std::enable_shared_from_this<Session> {
 public:
  using error_code = boost::system::error_code;

  Session(Server::State &s, std::unique_ptr<Stream> stream, std::string address);
  ~Session() override;

  void start();
  void close() override;
  void stopping() override;
  void deliver(Response res, std::shared_ptr<SessionBase>) override;
  void arm(Clock::time_point when, const Exchange *x) override;
  std::size_t alone() const override { return sending_ && sending_.use_count() == 1 ? sending_->size() : 0; }

 private:
  boost::beast::tcp_stream &lowest() { return stream_->lowest(); }
  void enter(Phase p);
  // Stopping leaves a closing answer a short linger: its client has it
  // whole by then unless it sends on.
  std::chrono::milliseconds lingerFor() const;

  // session_read.cpp
  void read();
  void onHead(error_code ec);
  // session.cpp
  void route(Request req);
  // Answers without the handler: a request refused or not read whole.
  void fail(Response res) { write(std::move(res)); }
  // session_write.cpp
  void write(Response res);
  void writeSome();
  void written();
  // session.cpp: shut the send side, then read what the client still
  // sends until it closes or the linger time ends: a close with unread
  // input would be a reset that could overtake the answer.
  void linger();
  void drain();
  void endAnswer();

  Server::State &server_;
  std::unique_ptr<Stream> stream_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer lateTimer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::weak_ptr<ExchangeImpl> exchange_;
  Bytes sending_;
  std::optional<boost::beast::http::response<boost::beast::http::span_body<const char>>> message_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::span_body<const char>>> serializer_;
  bool keepAlive_ = false, head_ = false, closed_ = false, counted_ = false;
  unsigned version_ = 11;
  std::size_t drained_ = 0;
};

// Makes and starts a session on `stream`, listed in the server's sessions.
std::shared_ptr<SessionBase> startSession(Server::State &s, std::unique_ptr<Stream> stream, std::string address);

}  // namespace kovhasp::tool::http

#endif
