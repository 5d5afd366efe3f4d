#include "serve/http_server.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include "serve/tls_schannel.h"
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/beast/ssl.hpp>

#include "serve/tls_openssl.h"
#endif

namespace kovhasp::tool::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

bool isAddress(const std::string &s) {
  error_code ec;
  asio::ip::make_address(s, ec);
  return !ec;
}

Bytes makeBytes(std::string s, const std::shared_ptr<Budget> &budget) {
  const std::size_t n = s.capacity();
  auto *p = new std::string(std::move(s));
  if (budget) budget->take(n);
  return Bytes(p, [budget, n](const std::string *q) {
    if (budget) budget->give(n);
    delete q;
  });
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::make_shared<const std::string>(std::move(body));
  return r;
}

const std::string *Request::header(std::string_view name) const {
  for (const auto &h : headers)
    if (beast::iequals(h.first, beast::string_view(name.data(), name.size()))) return &h.second;
  return nullptr;
}

namespace {

const char *reason(int status) { return bhttp::obsolete_reason(static_cast<bhttp::status>(status)).data(); }

Response plain(int status, const char *why, bool close) {
  Response r = Response::text(status, std::string(reason(status)) + ": " + why + "\n");
  r.close = close;
  return r;
}

Response busy(int status, const char *why) {
  Response r = plain(status, why, true);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an authority ("name:port", "[v6]:port"), lower case; false
// when it is malformed.
bool hostOf(std::string_view authority, std::string *host) {
  if (authority.find_first_of("@/?# \t") != std::string_view::npos) return false;
  std::string_view h = authority;
  if (!h.empty() && h.front() == '[') {
    const std::size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    h = h.substr(1, close - 1);
  } else if (const std::size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    if (h.find(':') != colon) return false;  // an IPv6 literal wants brackets
    h = h.substr(0, colon);
  }
  if (h.empty()) return false;
  *host = lower(h);
  return true;
}

// Exceptions from anything a handler runs, as the answer for them.
Response failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc &) {
    return busy(503, "out of memory");
  } catch (...) {
    return plain(500, "the request failed", true);
  }
}

}  // namespace

// What the server knows of each connection, whatever its stream.
struct SessionBase {
  enum class Phase {
    starting,   // a handshake, for a stream that has one
    reading,    // waiting for a request, none of it read yet or part of it
    answering,  // a request handed to the handler, no answer yet
    writing,    // an answer being sent
    lingering,  // the send side shut, the client's input drained, then closed
  };
  virtual ~SessionBase() = default;
  virtual void close() = 0;     // at once, whatever the phase
  virtual void stopping() = 0;  // the server stops: answer, finish or close
  virtual void deliver(Response res, std::shared_ptr<SessionBase> self) = 0;
  virtual void arm(Clock::time_point deadline, const Exchange *x) = 0;  // x's late answer, while pending
  Phase phase = Phase::starting;
  Clock::time_point since = Clock::now();  // the phase began, or the last byte was sent
  std::string peer;
  std::size_t served = 0;  // answers sent whole
};

struct Server::State {
  State(const Limits &l, std::shared_ptr<Budget> b, Hooks h, Handler f)
      : limits(l), budget(std::move(b)), hooks(std::move(h)), handler(std::move(f)) {}

  void accept();
  // The one place where a connection's stream is made.
  void startSession(tcp::socket socket, std::string address);
  // Makes room for one more connection from `address`; false when no
  // connection can give way.
  bool makeRoom(const std::string &address);
  // Closes every answer stalled for Limits::stallTime, oldest first, so
  // that its memory comes back; true when there was one.
  bool relieve();
  void beginStop();
  void awaitStop();

  const Limits limits;
  const std::shared_ptr<Budget> budget;
  const Hooks hooks;
  const Handler handler;
  std::map<std::string, std::size_t> answering;    // requests in progress per client; I/O thread only
  std::map<std::string, std::size_t> connected;    // connections per client; I/O thread only
  std::list<std::weak_ptr<SessionBase>> sessions;  // oldest first; I/O thread only
  bool stopping = false;                           // I/O thread only
  Clock::time_point stopDeadline;
  std::atomic<bool> stopAsked{false};
  // Declared last, so that answers still queued in it are destroyed while
  // the rest stands.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io}, stopTimer{io};
  std::optional<asio::signal_set> signals;
};

namespace {

// A connection's answer, made on any thread, sent on the I/O thread.
class ExchangeImpl final : public Exchange {
 public:
  ExchangeImpl(Request r, asio::io_context &io, std::shared_ptr<SessionBase> s)
      : Exchange(std::move(r)), io_(io), session_(std::move(s)) {}
  ~ExchangeImpl() override {
    if (!answered_.exchange(true)) send(plain(500, "the request was dropped unanswered", true));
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

// What differs between kinds of stream: the handshake before the first
// request, and how the send side is shut.  A TLS stream adds its own.
void handshake(beast::tcp_stream &, std::function<void(error_code)> then) { then(error_code()); }
void shutdownSend(beast::tcp_stream &s) {
  error_code ignored;
  s.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// While an answer is written, a TLS stream's records (16 KB each, one send
// apiece) are held in the kernel and go out together when it is whole, so
// the client wakes once for it, not once a record.
void holdRecords(beast::tcp_stream &, bool) {}

#ifdef _WIN32
using TlsStream = web::SchannelStream;
void holdRecords(TlsStream &, bool) {}
void handshake(TlsStream &s, std::function<void(error_code)> then) { s.async_handshake(std::move(then)); }
void shutdownSend(TlsStream &s) { s.shutdownSend(); }
#else
// Beast's SSL stream, holding the context it was made with: its verify
// callback reads the context's data.
struct TlsStream : beast::ssl_stream<beast::tcp_stream> {
  TlsStream(beast::tcp_stream s, std::shared_ptr<web::TlsContext> c)
      : beast::ssl_stream<beast::tcp_stream>(std::move(s), c->ssl), context(std::move(c)) {}
  std::shared_ptr<web::TlsContext> context;
};
void handshake(TlsStream &s, std::function<void(error_code)> then) {
  s.async_handshake(asio::ssl::stream_base::server, [&s, then = std::move(then)](error_code ec) {
    if (ec.category() != asio::error::get_ssl_category() ||
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) != SSL_R_HTTP_REQUEST)
      return then(ec);
    // Plain HTTP on the TLS port: said in plain HTTP, then closed.
    static const char kAnswer[] =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: 49\r\n\r\nThis server speaks HTTPS: ask for https:// here.\n";
    asio::async_write(s.next_layer(), asio::buffer(kAnswer, sizeof kAnswer - 1),
                      [&s, then, ec](error_code, std::size_t) {
                        // What the client sent is read first: a close with it unread
                        // would be a reset, which could overtake the answer.
                        auto &socket = s.next_layer().socket();
                        error_code e;
                        char sink[4096];
                        socket.non_blocking(true, e);
                        while (socket.read_some(asio::buffer(sink), e) > 0) {
                        }
                        socket.shutdown(tcp::socket::shutdown_send, e);
                        then(ec);
                      });
  });
}
// Without close_notify: every answer states its length, so a client
// cannot take a cut answer for a whole one.
void shutdownSend(TlsStream &s) { shutdownSend(s.next_layer()); }
void holdRecords(TlsStream &s, bool hold) {
  const int on = hold ? 1 : 0;
  setsockopt(s.next_layer().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}
#endif

// One client connection; everything in it runs on the I/O thread.
template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Server::State &s, Stream stream, std::string address)
      : server_(s), stream_(std::move(stream)), buffer_(2 * s.limits.headBytes), lateTimer_(s.io) {
    peer = std::move(address);
    ++server_.connected[peer];
    server_.budget->take(server_.limits.connectionBytes);
  }
  ~Session() override {
    server_.budget->give(server_.limits.connectionBytes);
    auto it = server_.connected.find(peer);
    if (it != server_.connected.end() && --it->second == 0) server_.connected.erase(it);
  }

  void start() {
    lowest().expires_after(server_.limits.readTime);
    handshake(stream_, [self = this->shared_from_this()](error_code ec) {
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
    switch (phase) {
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

  // Stopping leaves a closing answer a short linger: its client has it
  // whole by then unless it sends on.
  std::chrono::milliseconds lingerFor() const {
    return server_.stopping ? std::min(server_.limits.lingerTime, std::chrono::milliseconds(300))
                            : server_.limits.lingerTime;
  }

  void deliver(Response res, std::shared_ptr<SessionBase>) override {
    if (closed_ || phase != Phase::answering) return;
    lateTimer_.cancel();
    exchange_.reset();
    write(std::move(res));
  }

 private:
  beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }

  void read() {
    phase = Phase::reading;
    since = Clock::now();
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
      return fail(plain(431, "the request head is too large", true));
    if (ec.category() == error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message)
      return fail(plain(400, "malformed request", true));
    if (ec) return close();  // gone, timed out, or half a request

    const auto &msg = parser_->get();
    keepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    version_ = msg.version();
    if (server_.stopping) keepAlive_ = false;

    Request req;
    req.method = std::string(msg.method_string());
    for (const auto &field : msg) req.headers.emplace_back(field.name_string(), field.value());
    req.received = Clock::now();
    req.peer = peer;

    // Nothing here takes a body: a request that says it has one could only
    // be read as something else.
    if (msg.count(bhttp::field::transfer_encoding) > 0)
      return fail(plain(400, "Transfer-Encoding is not implemented for requests", true));
    if (parser_->content_length().value_or(0) > 0 || !parser_->is_done())
      return fail(plain(400, "a request body is not taken here", true));
    const std::size_t hosts = msg.count(bhttp::field::host);
    if (version_ >= 11 && hosts != 1) return fail(plain(400, hosts ? "more than one Host" : "no Host", true));
    if (hosts > 1) return fail(plain(400, "more than one Host", true));

    const std::string_view target(msg.target().data(), msg.target().size());
    std::string_view authority;
    std::string_view origin = target;
    if (!target.empty() && target.front() != '/') {
      // Absolute form: its authority names the host, whatever Host says.
      std::size_t scheme = target.find("://");
      const std::string s = lower(target.substr(0, scheme == std::string_view::npos ? 0 : scheme));
      if (s != "http" && s != "https") return fail(plain(400, "the request target is malformed", true));
      std::string_view rest = target.substr(scheme + 3);
      const std::size_t slash = rest.find_first_of("/?");
      authority = rest.substr(0, slash);
      origin = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      if (authority.empty()) return fail(plain(400, "the request target is malformed", true));
    } else if (hosts == 1) {
      const auto h = msg[bhttp::field::host];
      authority = std::string_view(h.data(), h.size());
    }
    if (!authority.empty() && !hostOf(authority, &req.host)) return fail(plain(400, "malformed Host", true));
    if (target.empty()) return fail(plain(400, "the request target is malformed", true));
    req.target = origin.front() == '/' ? std::string(origin) : "/" + std::string(origin);
    const std::size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    if (server_.hooks.hostAllowed && !server_.hooks.hostAllowed(req.host))
      return fail(plain(421, "this server does not answer for that host", true));

    lowest().expires_never();
    phase = Phase::answering;
    since = Clock::now();
    std::size_t &mine = server_.answering[peer];
    if (mine >= server_.limits.perClient) {
      if (mine == 0) server_.answering.erase(peer);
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
    if (closed_ || phase != Phase::answering || exchange_.lock().get() != x) return;
    lateTimer_.expires_at(when);
    lateTimer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (ec || self->phase != Phase::answering) return;
      if (auto ex = self->exchange_.lock()) ex->answer(ex->late());
    });
  }

  // Answers without the handler: a request refused or not read whole.
  void fail(Response res) { write(std::move(res)); }

  void write(Response res) {
    if (closed_) return;
    if (res.close || server_.stopping) keepAlive_ = false;
    phase = Phase::writing;
    since = Clock::now();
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
    holdRecords(stream_, true);
    writeSome();
  }

  void writeSome() {
    bhttp::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->since = Clock::now();
      if (!self->serializer_->is_done()) return self->writeSome();
      self->written();
    });
  }

  void written() {
    holdRecords(stream_, false);
    ++served;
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
    phase = Phase::lingering;
    since = Clock::now();
    shutdownSend(stream_);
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
    auto it = server_.answering.find(peer);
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

}  // namespace

namespace {
// The client's address, IPv4 as such also on a dual-stack socket.
std::string addressOf(const tcp::socket &socket) {
  error_code ec;
  asio::ip::address a = socket.remote_endpoint(ec).address();
  if (ec) return std::string();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}
}  // namespace

void Server::State::startSession(tcp::socket socket, std::string address) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (std::shared_ptr<web::TlsContext> tls = hooks.tls ? hooks.tls() : nullptr) {
    auto s = std::make_shared<Session<TlsStream>>(*this, TlsStream(beast::tcp_stream(std::move(socket)), tls),
                                                  std::move(address));
    sessions.push_back(s);
    return s->start();
  }
  auto s =
      std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), std::move(address));
  sessions.push_back(s);
  s->start();
}

bool Server::State::makeRoom(const std::string &address) {
  for (auto it = sessions.begin(); it != sessions.end();) it = it->expired() ? sessions.erase(it) : std::next(it);
  if (sessions.size() < limits.connections) return true;
  const auto now = Clock::now();
  // The client holding the most connections, when it holds more than twice
  // the newcomer's: room is kept for other clients.
  std::string greedy;
  std::size_t most = 0;
  for (const auto &c : connected)
    if (c.second > most) {
      most = c.second;
      greedy = c.first;
    }
  const auto it = connected.find(address);
  const std::size_t mine = it == connected.end() ? 0 : it->second;
  if (most <= 2 * (mine + 1)) greedy.clear();
  // First the answer stalled longest, which nobody reads; then the oldest
  // connection kept open between requests; then the greedy client's oldest
  // not taking an answer; then the oldest still sending its first request.
  std::shared_ptr<SessionBase> victim, idle, theirs, fresh;
  for (auto &w : sessions) {
    auto s = w.lock();
    if (!s) continue;
    const bool writing = s->phase == SessionBase::Phase::writing;
    if (writing && now - s->since >= limits.stallTime && (!victim || s->since < victim->since)) victim = s;
    // A TLS handshake not done yet counts as a first request not sent yet.
    const bool reading = s->phase == SessionBase::Phase::starting || s->phase == SessionBase::Phase::reading ||
                         s->phase == SessionBase::Phase::lingering;
    if (reading && s->served > 0 && !idle) idle = s;
    if (!writing && !greedy.empty() && s->peer == greedy && !theirs) theirs = s;
    if (reading && s->served == 0 && !fresh) fresh = s;
  }
  if (!victim) victim = idle ? idle : theirs ? theirs : fresh;
  // Room kept for a client new here: past the cap, up to the reserve.
  if (!victim) return mine < 2 && sessions.size() < limits.connections + limits.reserve;
  victim->close();
  sessions.remove_if([&](const std::weak_ptr<SessionBase> &w) { return w.lock() == victim; });
  return true;
}

bool Server::State::relieve() {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<SessionBase>> stalled;
  for (auto &w : sessions)
    if (auto s = w.lock())
      if (s->phase == SessionBase::Phase::writing && now - s->since >= limits.stallTime) stalled.push_back(s);
  for (auto &s : stalled) s->close();
  return !stalled.empty();
}

void Server::State::accept() {
  acceptor.async_accept(io, [this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code) {
        if (!stopping) accept();
      });
      return;
    }
    bool room = false;
    try {
      std::string address = addressOf(socket);
      room = makeRoom(address);
      if (room) startSession(std::move(socket), std::move(address));
    } catch (...) {
      room = false;  // no memory for one more connection
    }
    if (!room) socket.close(ec);
    accept();
  });
}

void Server::State::beginStop() {
  if (stopping) return;
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  if (signals) signals->cancel(ignored);
  std::vector<std::shared_ptr<SessionBase>> live;
  for (auto &w : sessions)
    if (auto s = w.lock()) live.push_back(s);
  for (auto &s : live) s->stopping();
  stopDeadline = Clock::now() + limits.stopTime;
  awaitStop();
}

void Server::State::awaitStop() {
  // Done once every connection has ended; whatever has not by the
  // deadline is cut off.
  bool live = false;
  for (auto &w : sessions) live = live || !w.expired();
  if (!live || Clock::now() >= stopDeadline) {
    for (auto &w : sessions)
      if (auto s = w.lock()) s->close();
    sessions.clear();
    io.stop();
    return;
  }
  stopTimer.expires_after(std::chrono::milliseconds(20));
  stopTimer.async_wait([this](error_code) { awaitStop(); });
}

#ifdef _WIN32
namespace {
std::atomic<Server *> consoleTarget{nullptr};
HANDLE consoleDone = nullptr;  // set once run() has returned

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (Server *s = consoleTarget.load()) s->stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process once this returns: wait for run() to
      // finish, then leave the exit to the main thread, which ends the
      // process with serve's own status.
      if (Server *s = consoleTarget.load()) {
        s->stop();
        if (consoleDone) WaitForSingleObject(consoleDone, 10000);
        Sleep(5000);
      }
      return TRUE;
    default: return FALSE;
  }
}
}  // namespace
#endif

std::unique_ptr<Server> Server::bind(const std::string &address, unsigned short port, const Limits &limits,
                                     std::shared_ptr<Budget> budget, Hooks hooks, Handler handler, std::string *error) {
  if (!budget) budget = std::make_shared<Budget>(static_cast<std::size_t>(-1) / 2);
  auto state = std::make_shared<State>(limits, std::move(budget), std::move(hooks), std::move(handler));
  error_code ec;
  auto &a = state->acceptor;
  auto open = [&](const asio::ip::address &ip, bool dual) {
    const tcp::endpoint endpoint(ip, port);
    ec = error_code();
    if (a.is_open()) a.close(ec);
    if (a.open(endpoint.protocol(), ec)) return;
#ifndef _WIN32
    // Windows would let another program take the port over with this.
    a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (dual) a.set_option(asio::ip::v6_only(false), ec);
    ec = error_code();
    if (!a.bind(endpoint, ec)) a.listen(asio::socket_base::max_listen_connections, ec);
  };
  if (address.empty()) {
    open(asio::ip::address_v6::any(), true);
    if (ec) open(asio::ip::address_v4::any(), false);  // no IPv6 here
  } else {
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) {
      *error = "'" + address + "' is no IPv4 or IPv6 address";
      return nullptr;
    }
    open(ip, false);
  }
  if (ec) {
    *error = "cannot listen on " + (address.empty() ? std::string() : address) + ":" + std::to_string(port) + ": " +
             ec.message();
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() = default;

unsigned short Server::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

void Server::run(bool signals) {
  State &s = *state_;
#ifdef _WIN32
  if (signals) {
    consoleDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    consoleTarget = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
#else
  if (signals) {
    s.signals.emplace(s.io, SIGINT, SIGTERM);
    s.signals->async_wait([this](error_code ec, int) {
      if (!ec) stop();
    });
  }
#endif
  asio::post(s.io, [&s] {
    if (s.stopAsked) s.beginStop();
  });
  s.accept();
  s.io.run();
#ifdef _WIN32
  if (signals) {
    consoleTarget = nullptr;
    SetEvent(consoleDone);
    // The handler stays: an event still being handled waits on it, and
    // one that comes later finds nothing to stop.
  }
#endif
}

void Server::stop() {
  State &s = *state_;
  if (s.stopAsked.exchange(true)) return;
  asio::post(s.io, [&s] { s.beginStop(); });
}

}  // namespace kovhasp::tool::http
