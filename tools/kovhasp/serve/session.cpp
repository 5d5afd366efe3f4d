/*
 * Carries each request from its connection to the handler and brings back exactly one answer,
 * whichever thread makes it. route() wraps the request in an exchange, and the handler, the late
 * timer, a server stop or the exchange's own destructor may answer it; the first to do so wins.
 * The answer is posted to the I/O context, where deliver() writes it if the session still waits
 * for one. Session state is thus changed on the I/O thread, while the exchange guards its few
 * shared members with an atomic and a mutex.
 */
#include "serve/session.h"

#include <mutex>

#include <boost/asio/post.hpp>

namespace kovhasp::tool::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A connection's answer, made on any thread, sent on the I/O thread.
class ExchangeImpl final : public Exchange {
 public:
  ExchangeImpl(Request r, asio::io_context &io, std::shared_ptr<SessionBase> s)
      : Exchange(std::move(r)), io_(io), session_(std::move(s)) {}
  ~ExchangeImpl() override {
    // A handler that lets go of its last reference without answering still gets the client a 500,
    // so the session is not left in the answering phase.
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
    // `s` keeps the session alive until arm() runs, but nothing keeps the exchange: `self` may
    // dangle by then, so arm() may only compare it and must not dereference it.
    asio::post(io_, [raw, s, when, self = this] { raw->arm(when, self); });
  }

  // I/O thread: the late answer, or a plain one when none was given.
  Response late() {
    // Copied out so that the callback, which may render a whole page, runs without the mutex held.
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
      // Moving the session out ends the exchange's hold on it, so a handler that keeps an answered
      // exchange does not keep the connection too.
      s = std::move(session_);
    }
    if (!s) return;
    // Taken before `s` is moved, since the call below gives `s` away as an argument.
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

Session::Session(Server::State &s, std::unique_ptr<Stream> stream, std::string address)
    : server_(s), stream_(std::move(stream)), buffer_(2 * s.limits.headBytes), lateTimer_(s.io) {
  seat.peer = std::move(address);
  seat.since = seat.began = Clock::now();
  server_.budget->take(server_.limits.connectionBytes);
}

Session::~Session() { server_.budget->give(server_.limits.connectionBytes); }

void Session::start() {
  lowest().expires_after(server_.limits.readTime);
  stream_->handshake([self = shared_from_this()](error_code ec) {
    if (ec) return self->close();
    self->read();
  });
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  lateTimer_.cancel();
  error_code ignored;
  lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
  lowest().close();
  endAnswer();
}

void Session::stopping() {
  switch (seat.phase) {
    case Phase::starting:
    case Phase::reading: return close();
    case Phase::answering:
      // If another thread has answered already, answer() returns false here and the answer already
      // queued is the one sent.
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

void Session::deliver(Response res, std::shared_ptr<SessionBase>) {
  // An answer can still be queued when the connection closes; it is dropped here.
  if (closed_ || seat.phase != Phase::answering) return;
  lateTimer_.cancel();
  exchange_.reset();
  write(std::move(res));
}

void Session::enter(Phase p) {
  seat.phase = p;
  seat.since = seat.began = Clock::now();
}

std::chrono::milliseconds Session::lingerFor() const {
  return server_.stopping ? std::min(server_.limits.lingerTime, std::chrono::milliseconds(300))
                          : server_.limits.lingerTime;
}

void Session::route(Request req) {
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
    x = std::make_shared<ExchangeImpl>(std::move(req), server_.io, shared_from_this());
  } catch (...) {
    return fail(failure(std::current_exception()));
  }
  // The session must not own the exchange: the two would hold each other, and a dropped request
  // would never reach the destructor that answers it.
  exchange_ = x;
  try {
    server_.handler(x);
  } catch (...) {
    x->answer(failure(std::current_exception()));
  }
}

void Session::arm(Clock::time_point when, const Exchange *x) {
  if (closed_ || seat.phase != Phase::answering || exchange_.lock().get() != x) return;
  lateTimer_.expires_at(when);
  lateTimer_.async_wait([self = shared_from_this()](error_code ec) {
    // Cancelling does not recall a wait that has already expired and is queued with no error,
    // hence the check of the phase as well.
    if (ec || self->seat.phase != Phase::answering) return;
    if (auto ex = self->exchange_.lock()) ex->answer(ex->late());
  });
}

void Session::linger() {
  enter(Phase::lingering);
  stream_->shutdownSend();
  // Set once for the whole linger and not renewed by drain(), so a client that trickles bytes
  // cannot prolong it.
  lowest().expires_after(lingerFor());
  drain();
}

void Session::drain() {
  buffer_.clear();
  lowest().async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->drained_ += n;
    // From zero, 256 full reads of 4096 bytes make exactly 1 MiB and pass; the next byte closes
    // the connection.
    if (self->drained_ > (1u << 20)) return self->close();
    self->drain();
  });
}

void Session::endAnswer() {
  // Both an answer's end and close() may come here; the flag lets one request be subtracted once.
  if (!counted_) return;
  counted_ = false;
  auto it = server_.answering.find(seat.peer);
  if (it != server_.answering.end() && --it->second == 0) server_.answering.erase(it);
}

std::shared_ptr<SessionBase> startSession(Server::State &s, std::unique_ptr<Stream> stream, std::string address) {
  auto session = std::make_shared<Session>(s, std::move(stream), std::move(address));
  // The list holds only a weak reference; the session lives on through the handlers of its pending
  // operations.
  s.sessions.push_back(session);
  session->start();
  return session;
}

}  // namespace kovhasp::tool::http
