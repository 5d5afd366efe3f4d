// One client connection of the HTTP server, as a template on its stream:
// session_plain.cpp instantiates it on a TCP stream, session_tls.cpp on
// the TLS stream.  What differs between streams is StreamOps<Stream>,
// specialised in each of those units.  Everything in a session runs on
// the I/O thread.
#ifndef KOVHASP_TOOL_SERVE_SESSION_H
#define KOVHASP_TOOL_SERVE_SESSION_H

#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "serve/request.h"
#include "serve/server_state.h"

namespace kovhasp::tool::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

// What a kind of stream adds: the handshake before the first request, how
// the send side is shut, and holding its records while an answer is
// written (a TLS stream's records, 16 KB each, one send apiece, go out
// together when the answer is whole, so the client wakes once for it).
template <class Stream>
struct StreamOps {
  static void handshake(Stream &s, std::function<void(error_code)> then);
  static void shutdownSend(Stream &s);
  static void holdRecords(Stream &s, bool hold);
};

// Exceptions from anything a handler runs, as the answer for them.
inline Response failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc &) {
    return busy(503, "out of memory");
  } catch (...) {
    return refusal(500, "the request failed", true);
  }
}

// A connection's answer, made on any thread, sent on the I/O thread.
class ExchangeImpl final : public Exchange {
 public:
  ExchangeImpl(Request r, asio::io_context &io, std::shared_ptr<SessionBase> s)
      : Exchange(std::move(r)), io_(io), session_(std::move(s)) {}
  ~ExchangeImpl() override {
    if (!answered_.exchange(true)) send(refusal(500, "the request was dropped unanswered", true));
  }

  bool answer(Response res) override {
    if (answered_.exchange(true)) return false;
    send(std::move(res));
    return true;
  }
  bool done() const override { return answered_; }
  void deadline(Clock::time_point when, std::function<Response()> late) override {
    std::shared_ptr<SessionBase> s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      late_ = std::move(late);
      s = session_;
    }
    if (!s || done()) return;
    SessionBase *raw = s.get();
    asio::post(io_, [raw, s, when, self = this] { raw->arm(when, self); });
  }

  // I/O thread: the late answer, or a plain one when none was given.
  Response late() {
    std::function<Response()> f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f = late_;
    }
    if (!f) return busy(503, "the server is stopping");
    try {
      return f();
    } catch (...) {
      return failure(std::current_exception());
    }
  }

 private:
  void send(Response res) {
    std::shared_ptr<SessionBase> s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = std::move(session_);
    }
    if (!s) return;
    SessionBase *raw = s.get();
    asio::post(io_,
               [raw, s = std::move(s), res = std::move(res)]() mutable { raw->deliver(std::move(res), std::move(s)); });
  }

  std::atomic<bool> answered_{false};
  asio::io_context &io_;
  std::mutex mutex_;
  std::shared_ptr<SessionBase> session_;  // until answered
  std::function<Response()> late_;
};

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
  using Ops = StreamOps<Stream>;

 public:
  Session(Server::State &s, Stream stream, std::string address)
      : server_(s), stream_(std::move(stream)), buffer_(2 * s.limits.headBytes), lateTimer_(s.io) {
    seat.peer = std::move(address);
    seat.since = Clock::now();
    server_.budget->take(server_.limits.connectionBytes);
  }
  ~Session() override { server_.budget->give(server_.limits.connectionBytes); }

  void start() {
    lowest().expires_after(server_.limits.readTime);
    Ops::handshake(stream_, [self = this->shared_from_this()](error_code ec) {
      if (ec) return self->close();
      self->read();
    });
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    lateTimer_.cancel();
    error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
    endAnswer();
  }

  void stopping() override {
    switch (seat.phase) {
      case Phase::starting:
      case Phase::reading: return close();
      case Phase::answering:
        if (auto x = exchange_.lock()) {
          Response late = x->late();
          late.close = true;
          x->answer(std::move(late));
        }
        return;
      case Phase::writing:
        keepAlive_ = false;
        lowest().expires_after(server_.limits.stopTime);
        return;
      case Phase::lingering: lowest().expires_after(lingerFor()); return;
    }
  }

  void deliver(Response res, std::shared_ptr<SessionBase>) override {
    if (closed_ || seat.phase != Phase::answering) return;
    lateTimer_.cancel();
    exchange_.reset();
    write(std::move(res));
  }

 private:
  beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }

  void enter(Phase p) {
    seat.phase = p;
    seat.since = Clock::now();
  }

  // Stopping leaves a closing answer a short linger: its client has it
  // whole by then unless it sends on.
  std::chrono::milliseconds lingerFor() const {
    return server_.stopping ? std::min(server_.limits.lingerTime, std::chrono::milliseconds(300))
                            : server_.limits.lingerTime;
  }

  void read() {
    enter(Phase::reading);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headBytes));
    parser_->body_limit(0);
    lowest().expires_after(server_.limits.readTime);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    if (closed_) return;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
      return fail(refusal(431, "the request head is too large", true));
    if (ec.category() == error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message)
      return fail(refusal(400, "malformed request", true));
    if (ec) return close();  // gone, timed out, or half a request

    const auto &msg = parser_->get();
    keepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    version_ = msg.version();
    if (server_.stopping) keepAlive_ = false;

    RequestHead head;
    head.method = std::string(msg.method_string());
    head.target = std::string(msg.target());
    head.version = version_;
    for (const auto &field : msg) head.fields.emplace_back(field.name_string(), field.value());
    head.body = parser_->content_length().value_or(0) > 0 || !parser_->is_done();
    auto checked = validate(std::move(head), server_.hooks.hostAllowed);
    if (auto *refused = std::get_if<Response>(&checked)) return fail(std::move(*refused));
    Request req = std::move(std::get<Request>(checked));
    req.received = Clock::now();
    req.peer = seat.peer;

    lowest().expires_never();
    enter(Phase::answering);
    std::size_t &mine = server_.answering[seat.peer];
    if (mine >= server_.limits.perClient) {
      if (mine == 0) server_.answering.erase(seat.peer);
      return fail(busy(429, "too many requests at once from this address"));
    }
    ++mine;
    counted_ = true;
    if (server_.budget->over()) {
      // Unread answers hold memory that fresh requests need: close them,
      // and look again once their closes have let their bodies go.
      if (!server_.relieve()) return fail(busy(503, "out of memory for answers"));
      asio::post(server_.io, [self = this->shared_from_this(), req = std::move(req)]() mutable {
        if (self->closed_) return;
        if (self->server_.budget->over()) return self->fail(busy(503, "out of memory for answers"));
        self->route(std::move(req));
      });
      return;
    }
    route(std::move(req));
  }

  void route(Request req) {
    if (server_.hooks.admit) {
      std::optional<Response> refused;
      try {
        refused = server_.hooks.admit(req);
      } catch (...) {
        refused = failure(std::current_exception());
      }
      if (refused) return fail(std::move(*refused));
    }
    std::shared_ptr<ExchangeImpl> x;
    try {
      x = std::make_shared<ExchangeImpl>(std::move(req), server_.io, this->shared_from_this());
    } catch (...) {
      return fail(failure(std::current_exception()));
    }
    exchange_ = x;
    try {
      server_.handler(x);
    } catch (...) {
      x->answer(failure(std::current_exception()));
    }
  }

  void arm(Clock::time_point when, const Exchange *x) override {
    if (closed_ || seat.phase != Phase::answering || exchange_.lock().get() != x) return;
    lateTimer_.expires_at(when);
    lateTimer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (ec || self->seat.phase != Phase::answering) return;
      if (auto ex = self->exchange_.lock()) ex->answer(ex->late());
    });
  }

  // Answers without the handler: a request refused or not read whole.
  void fail(Response res) { write(std::move(res)); }

  void write(Response res) {
    if (closed_) return;
    if (res.close || server_.stopping) keepAlive_ = false;
    enter(Phase::writing);
    try {
      sending_ = res.body ? std::move(res.body) : Bytes();
      message_.emplace(static_cast<bhttp::status>(res.status), version_ ? version_ : 11);
      auto &m = *message_;
      m.set(bhttp::field::content_type, res.contentType);
      m.set("X-Content-Type-Options", "nosniff");
      bool csp = false;
      for (auto &h : res.headers) {
        csp = csp || beast::iequals(h.first, "Content-Security-Policy");
        m.insert(h.first, h.second);
      }
      if (!csp)
        m.set("Content-Security-Policy",
              "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
      // Beside the server's own: a second policy only narrows the first.
      if (server_.hooks.headers)
        for (auto &h : server_.hooks.headers()) m.insert(h.first, h.second);
      const std::size_t length = sending_ ? sending_->size() : 0;
      if (!head_ && sending_) m.body() = bhttp::span_body<const char>::value_type(sending_->data(), length);
      m.keep_alive(keepAlive_);
      m.content_length(length);
      serializer_.emplace(m);
    } catch (...) {
      return close();  // no memory even for the head of an answer
    }
    lowest().expires_after(server_.limits.writeTime);
    Ops::holdRecords(stream_, true);
    writeSome();
  }

  void writeSome() {
    bhttp::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->seat.since = Clock::now();
      if (!self->serializer_->is_done()) return self->writeSome();
      self->written();
    });
  }

  void written() {
    Ops::holdRecords(stream_, false);
    ++seat.served;
    serializer_.reset();
    message_.reset();
    sending_.reset();
    endAnswer();
    if (keepAlive_ && !server_.stopping) return read();
    linger();
  }

  // Shut the send side, then read what the client still sends until it
  // closes or the linger time ends: a close with unread input would be a
  // reset that could overtake the answer.
  void linger() {
    enter(Phase::lingering);
    Ops::shutdownSend(stream_);
    lowest().expires_after(lingerFor());
    drain();
  }

  void drain() {
    buffer_.clear();
    lowest().async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->drained_ += n;
      if (self->drained_ > (1u << 20)) return self->close();
      self->drain();
    });
  }

  void endAnswer() {
    if (!counted_) return;
    counted_ = false;
    auto it = server_.answering.find(seat.peer);
    if (it != server_.answering.end() && --it->second == 0) server_.answering.erase(it);
  }

  Server::State &server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer lateTimer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::weak_ptr<ExchangeImpl> exchange_;
  Bytes sending_;
  std::optional<bhttp::response<bhttp::span_body<const char>>> message_;
  std::optional<bhttp::response_serializer<bhttp::span_body<const char>>> serializer_;
  bool keepAlive_ = false, head_ = false, closed_ = false, counted_ = false;
  unsigned version_ = 11;
  std::size_t drained_ = 0;
};

// Makes and starts a session on `stream`, listed in the server's sessions.
template <class Stream>
std::shared_ptr<SessionBase> startSession(Server::State &s, Stream stream, std::string address) {
  auto session = std::make_shared<Session<Stream>>(s, std::move(stream), std::move(address));
  s.sessions.push_back(session);
  session->start();
  return session;
}

}  // namespace kovhasp::tool::http

#endif
