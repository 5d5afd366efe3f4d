/*
 * Binds the listening socket, takes connections in and winds the server down. An accepted socket
 * passes makeRoom, which may close a seated session in its favour, and then startSession, which
 * gives it a TLS or a plain stream. The session list holds weak references, so expired entries are
 * swept before anything is counted or chosen. The list and the stop sequence belong to the I/O
 * thread: stop(), callable from elsewhere, only sets an atomic flag and posts beginStop there.
 * run() returns once awaitStop has stopped the io_context.
 */
#include "serve/http_server.h"

#include <algorithm>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "serve/server_state.h"

namespace kovhasp::tool::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The same parser as in bind decides, without throwing. An empty string is false here, though bind
// takes it as every interface.
bool isAddress(const std::string &s) {
  error_code ec;
  asio::ip::make_address(s, ec);
  return !ec;
}

namespace {
// The client's address, IPv4 as such also on a dual-stack socket.
std::string addressOf(const tcp::socket &socket) {
  error_code ec;
  asio::ip::address a = socket.remote_endpoint(ec).address();
  // remote_endpoint fails when the peer has already gone; the empty string then goes on to
  // makeRoom like any other address.
  if (ec) return std::string();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}
}  // namespace

void Server::State::startSession(tcp::socket socket, std::string address) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // The hook is asked again for each connection, so a changed context applies from the next one
  // on. No hook, or a null context, means plain HTTP.
  if (std::shared_ptr<web::TlsContext> tls = hooks.tls ? hooks.tls() : nullptr)
    startTls(*this, std::move(socket), std::move(address), std::move(tls));
  else
    startPlain(*this, std::move(socket), std::move(address));
}

namespace {
// The open sessions, oldest first, and what admission reads of each.
std::vector<Seat> snapshot(std::list<std::weak_ptr<SessionBase>> &sessions,
                           std::vector<std::shared_ptr<SessionBase>> *live) {
  for (auto it = sessions.begin(); it != sessions.end();) it = it->expired() ? sessions.erase(it) : std::next(it);
  std::vector<Seat> seats;
  seats.reserve(sessions.size());
  // Seats and live sessions are pushed in pairs, so an index that admission returns for one names
  // the same session in the other.
  for (auto &w : sessions)
    if (auto s = w.lock()) {
      seats.push_back(s->seat);
      // Asked of the session now, over whatever its stored seat says.
      seats.back().alone = s->alone();
      live->push_back(std::move(s));
    }
  return seats;
}
}  // namespace

// Below the cap no choice is made: with a cap of 256, a newcomer that finds 255 open gets in at
// once, and one that finds 256 goes through admit.
bool Server::State::makeRoom(const std::string &address) {
  for (auto it = sessions.begin(); it != sessions.end();) it = it->expired() ? sessions.erase(it) : std::next(it);
  if (sessions.size() < limits.connections) return true;
  std::vector<std::shared_ptr<SessionBase>> live;
  const std::vector<Seat> seats = snapshot(sessions, &live);
  const Admission a = admit(seats, address, limits, Clock::now());
  if (a.victim) {
    const std::shared_ptr<SessionBase> victim = live[*a.victim];
    victim->close();
    // The strong references in `live` keep the victim from expiring here, so it is taken out by
    // hand; otherwise it would still count as open.
    sessions.remove_if([&](const std::weak_ptr<SessionBase> &w) { return w.lock() == victim; });
  }
  return a.admit;
}

bool Server::State::relieve() {
  std::vector<std::shared_ptr<SessionBase>> live;
  const std::vector<Seat> seats = snapshot(sessions, &live);
  const std::size_t used = budget->used(), cap = budget->cap();
  // Only the excess is asked for: 70 MB used under a 64 MB cap asks for 6 MB. At or under the cap
  // it is 0, since the unsigned difference would wrap to a huge number.
  const std::vector<std::size_t> closing = relieving(seats, used > cap ? used - cap : 0, limits, Clock::now());
  for (std::size_t i : closing) live[i]->close();
  return !closing.empty();
}

// One accept is pending at a time, and its handler arms the next. That call comes from the event
// loop, so the stack does not grow.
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
    // An exception that left this handler would come out of io.run() and end serving for everyone,
    // so a failure costs just this connection.
    try {
      std::string address = addressOf(socket);
      room = makeRoom(address);
      if (room) startSession(std::move(socket), std::move(address));
    } catch (...) {
      room = false;  // no memory for one more connection
    }
    // If startSession threw after taking the socket, this one is moved-from and not open, and
    // closing it does nothing.
    if (!room) socket.close(ec);
    accept();
  });
}

void Server::State::beginStop() {
  if (stopping) return;
  // Set before the acceptor closes and the retry timer is cancelled: their handlers still run, see
  // the flag and do not accept again.
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  if (signals) signals->cancel(ignored);
  // Strong references are gathered first, so the walk over the list has ended before stopping()
  // runs any session's code.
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
  // Polled every 20 ms rather than signalled by the sessions. With a stopTime of 1500 ms that is
  // about 75 looks before the rest are closed.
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
// Atomic because Windows calls the console handler on a thread of its own, while run() sets and
// clears the target.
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
        // Up to 10 s for run() to return, then 5 s for the main thread to exit; the process's end
        // cuts the sleep short.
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
  // Half the range of size_t is in effect no cap, and lets relieve() use the budget without a null
  // check.
  if (!budget) budget = std::make_shared<Budget>(static_cast<std::size_t>(-1) / 2);
  auto state = std::make_shared<State>(limits, std::move(budget), std::move(hooks), std::move(handler));
  error_code ec;
  auto &a = state->acceptor;
  // Leaves its outcome in ec. It may be called twice, so a socket left open by the first try is
  // closed before the second.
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
    // Errors from the options are dropped; bind and listen alone decide whether the try succeeded.
    ec = error_code();
    if (!a.bind(endpoint, ec)) a.listen(asio::socket_base::max_listen_connections, ec);
  };
  if (address.empty()) {
    open(asio::ip::address_v6::any(), true);
    // Tried after any failure of the IPv6 socket, so the error reported below is then that of the
    // IPv4 try.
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

// Tells which port the system chose when bind was given 0. Once the acceptor is closed the lookup
// fails and this returns 0.
unsigned short Server::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

void Server::run(bool signals) {
  State &s = *state_;
#ifdef _WIN32
  if (signals) {
    // A manual-reset event: once set it stays set, so a handler that begins waiting late returns
    // at once.
    consoleDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    consoleTarget = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
#else
  if (signals) {
    s.signals.emplace(s.io, SIGINT, SIGTERM);
    // beginStop cancels this wait, which then ends with an error and asks for no second stop.
    s.signals->async_wait([this](error_code ec, int) {
      if (!ec) stop();
    });
  }
#endif
  // Runs only inside io.run(), when accept() below is already pending, so beginStop has that
  // accept to end. After a stop() made before run(), beginStop may be queued twice; the second
  // does nothing.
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
  // The first caller alone posts; later calls return here.
  if (s.stopAsked.exchange(true)) return;
  asio::post(s.io, [&s] { s.beginStop(); });
}

}  // namespace kovhasp::tool::http
