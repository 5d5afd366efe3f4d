#include "serve/http_server.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kovhasp::tool::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

bool isAddress(const std::string &s) {
  beast::error_code ec;
  asio::ip::make_address(s, ec);
  return !ec;
}

const std::string *Request::header(const std::string &name) const {
  for (const auto &h : headers)
    if (beast::iequals(h.first, name)) return &h.second;
  return nullptr;
}

namespace {

// Worker threads for the handlers, started as needed up to a cap and kept.
// A task runs in two parts: the work, which may block, then what it returns,
// run once the worker counts as free again, so that a request following
// the answer finds that worker rather than starting another.
class Workers {
 public:
  using Task = std::function<std::function<void()>()>;

  explicit Workers(std::size_t cap) : cap_(cap) {}
  ~Workers() { join(); }

  // False, and `task` dropped, when `cap` tasks are running or queued.
  bool submit(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || busy_ + queue_.size() >= cap_) return false;
      queue_.push_back(std::move(task));
      if (busy_ + queue_.size() > threads_.size()) threads_.emplace_back([this] { work(); });
    }
    // Outside the lock, so the worker woken does not wait for it at once.
    ready_.notify_one();
    return true;
  }

  // Lets every queued and running task end, then ends the threads.
  void join() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      std::function<void()> then = task();
      task = nullptr;
      lock.lock();
      --busy_;
      lock.unlock();
      then();
      then = nullptr;
      lock.lock();
    }
  }

  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

const char *reason(int status) {
  return bhttp::obsolete_reason(static_cast<bhttp::status>(status)).data();
}

}  // namespace

struct Server::State {
  State(const Limits &l, Handler h) : limits(l), handler(std::move(h)), workers(l.requests) {}

  struct Connection;
  void accept();
  void closeAll();
  // Makes room for one more connection; false when every one is busy.
  bool makeRoom();

  const Limits limits;
  const Handler handler;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::optional<asio::signal_set> signals;
  std::list<std::weak_ptr<Connection>> connections;  // oldest first; I/O thread only
  Workers workers;
  std::atomic<bool> stopped{false};
};

// One client connection.  Everything but the handler runs on the I/O thread.
struct Server::State::Connection : std::enable_shared_from_this<Connection> {
  Connection(State &s, tcp::socket socket) : server(s), stream(std::move(socket)) {}

  void read() {
    waiting = true;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(server.limits.headBytes));
    parser->body_limit(0);
    stream.expires_after(server.limits.readTime);
    bhttp::async_read(stream, buffer, *parser,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    waiting = false;
    if (ec == bhttp::error::header_limit) return fail(431);
    if (ec.category() == beast::error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return fail(400);
    if (ec) return close();  // gone, timed out, closed by us or half a request

    const auto &msg = parser->get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto &field : msg) req.headers.emplace_back(field.name_string(), field.value());
    req.received = Clock::now();
    keepAlive = msg.keep_alive();
    head = msg.method() == bhttp::verb::head;
    version = msg.version();

    stream.expires_never();
    auto self = shared_from_this();
    const bool queued = server.workers.submit([self, req = std::move(req)]() -> std::function<void()> {
      auto res = std::make_shared<Response>(self->server.handler(req));
      return [self, res] {
        asio::post(self->stream.get_executor(), [self, res] { self->write(std::move(*res)); });
      };
    });
    if (!queued) {
      Response busy;
      busy.status = 503;
      busy.body = "busy: too many requests at once\n";
      write(std::move(busy));
    }
  }

  // Answers a request that could not be read, then closes.
  void fail(int status) {
    Response res;
    res.status = status;
    res.body = std::string(reason(status)) + "\n";
    keepAlive = false;
    head = false;
    version = 11;
    write(std::move(res));
  }

  void write(Response res) {
    if (server.stopped) return close();
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(res.status), version);
    msg->set(bhttp::field::content_type, res.contentType);
    for (auto &h : res.headers) msg->insert(h.first, h.second);
    const std::size_t length = res.body.size();
    if (!head) msg->body() = std::move(res.body);
    msg->keep_alive(keepAlive);
    msg->content_length(length);
    stream.expires_after(server.limits.writeTime);
    bhttp::async_write(stream, *msg, [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
      if (ec || !self->keepAlive || self->server.stopped) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  State &server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser;
  bool waiting = false;  // for the next request: a connection the cap may close
  bool keepAlive = false, head = false;
  unsigned version = 11;
};

bool Server::State::makeRoom() {
  for (auto it = connections.begin(); it != connections.end();)
    it = it->expired() ? connections.erase(it) : std::next(it);
  if (connections.size() < limits.connections) return true;
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    auto c = it->lock();
    if (c && c->waiting) {
      c->close();
      connections.erase(it);
      return true;
    }
  }
  return false;
}

void Server::State::accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
    if (stopped) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code) {
        if (!stopped) accept();
      });
      return;
    }
    if (makeRoom()) {
      socket.set_option(tcp::no_delay(true), ec);
      auto c = std::make_shared<Connection>(*this, std::move(socket));
      connections.push_back(c);
      c->read();
    } else {
      socket.close(ec);
    }
    accept();
  });
}

void Server::State::closeAll() {
  beast::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  if (signals) signals->cancel(ignored);
  for (auto &w : connections)
    if (auto c = w.lock()) c->close();
  connections.clear();
}

#ifdef _WIN32
namespace {
std::atomic<Server *> consoleTarget{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (Server *s = consoleTarget.load()) s->stop();
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace
#endif

std::unique_ptr<Server> Server::bind(const std::string &address, unsigned short port,
                                     const Limits &limits, Handler handler, std::string *error) {
  auto state = std::make_unique<State>(limits, std::move(handler));
  beast::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    *error = "'" + address + "' is no IPv4 or IPv6 address";
    return nullptr;
  }
  const tcp::endpoint endpoint(ip, port);
  auto &a = state->acceptor;
  if (!a.open(endpoint.protocol(), ec)) {
#ifndef _WIN32
    // Windows would let another program take the port over with this.
    a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!a.bind(endpoint, ec)) a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  stop();
  state_->workers.join();
}

unsigned short Server::port() const {
  beast::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

void Server::run() {
  State &s = *state_;
#ifdef _WIN32
  consoleTarget = this;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  s.signals.emplace(s.io, SIGINT, SIGTERM);
  s.signals->async_wait([this](beast::error_code ec, int) {
    if (!ec) stop();
  });
#endif
  s.accept();
  s.io.run();
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  consoleTarget = nullptr;
#endif
  // Handlers still running end by their own deadlines; their answers go
  // nowhere.
  s.workers.join();
}

void Server::stop() {
  State &s = *state_;
  if (s.stopped.exchange(true)) return;
  asio::post(s.io, [&s] {
    s.closeAll();
    s.io.stop();
  });
}

}  // namespace kovhasp::tool::http
