#include "fake_lm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <winsock2.h>
using Sock = SOCKET;
static void closeSock(Sock s) { closesocket(s); }
constexpr int kSendFlags = 0;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using Sock = int;
static void closeSock(Sock s) { close(s); }
// A client that went away must not kill the service with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void fatal(const char *what) {
  std::fprintf(stderr, "fake licence manager: %s failed\n", what);
  std::abort();
}

// Waits up to ms for the listener to have a connection.
bool pending(Sock s, int ms) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
#endif
}

}  // namespace

void requireIsolatedNetwork() {
  // tests/isolate names the namespace it checked; on Linux it must be the
  // one this process is in, so that the variable alone proves nothing.
  const char *checked = std::getenv("KOVHASP_ISOLATED");
  if (!checked) fatal("isolation check (run the test through tests/isolate)");
#ifndef _WIN32
  char here[64];
  const ssize_t n = readlink("/proc/self/ns/net", here, sizeof here);
  if (n <= 0 || std::string(here, static_cast<std::size_t>(n)) != checked)
    fatal("isolation check (this is not the network namespace tests/isolate made)");
#endif
}

FakeLicenceManager::FakeLicenceManager(FakeService service) : service_(std::move(service)) {
  if (service_.isolated) requireIsolatedNetwork();
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) fatal("WSAStartup");
#endif
  Sock s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == static_cast<Sock>(-1)) fatal("socket");
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1947);
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    error_ = "bind 127.0.0.1:1947";
  else if (listen(s, 64) != 0)
    error_ = "listen";
  if (error_) {
    if (service_.isolated) fatal(error_);
    closeSock(s);
    finished_ = true;
    return;
  }
  listener_ = static_cast<std::uintptr_t>(s);
  thread_ = std::thread([this] { serve(); });
}

FakeLicenceManager::~FakeLicenceManager() {
  finish();
#ifdef _WIN32
  WSACleanup();
#endif
}

void FakeLicenceManager::finish() {
  if (finished_) return;
  if (service_.connections == 0) stop_ = true;
  thread_.join();
  finished_ = true;
}

const std::string &FakeLicenceManager::request() {
  finish();
  return request_;
}

bool FakeLicenceManager::connected() {
  finish();
  return served_ > 0;
}

void FakeLicenceManager::serve() {
  Sock listener = static_cast<Sock>(listener_);
  const int limit = service_.connections;
  for (int n = 0; limit == 0 || n < limit; ++n) {
    // A test that never connects must not hang: a bounded service gives up
    // after a while; an unbounded one waits until it is stopped.
    bool ready = false;
    for (int waited = 0; !stop_ && (limit == 0 || waited < 20000); waited += 100) {
      if ((ready = pending(listener, 100))) break;
    }
    if (!ready) break;
    Sock c = accept(listener, nullptr, nullptr);
    if (c == static_cast<Sock>(-1)) break;
    ++served_;
    if (service_.parallel)
      answering_.emplace_back([this, c, n] { answer(static_cast<std::uintptr_t>(c), n == 0); });
    else
      answer(static_cast<std::uintptr_t>(c), n == 0);
  }
  closeSock(listener);
  for (std::thread &t : answering_) t.join();
}

void FakeLicenceManager::answer(std::uintptr_t connection, bool first) {
  Sock c = static_cast<Sock>(connection);
  const std::string &r = service_.response;
  if (service_.mode == FakeService::kDeaf) {
    sleepMs(service_.stallMs);
    closeSock(c);
    return;
  }

  // The request, up to the client's end of sending or the end of its head
  // (clients such as curl keep the sending side open).
  std::string request;
  char buf[256];
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = static_cast<int>(recv(c, buf, sizeof buf, 0));
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  if (first) request_ = request;

  std::size_t head = std::min(service_.piece, r.size());
  switch (service_.mode) {
    case FakeService::kSilent:
    case FakeService::kDeaf: break;
    case FakeService::kStall:
      send(c, r.data(), static_cast<int>(head), kSendFlags);
      sleepMs(service_.stallMs);
      break;
    case FakeService::kReset: {
      send(c, r.data(), static_cast<int>(head), kSendFlags);
      linger hard{};
      hard.l_onoff = 1;
      hard.l_linger = 0;
      setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
      break;
    }
    case FakeService::kEndless: {
      if (send(c, r.data(), static_cast<int>(r.size()), kSendFlags) != static_cast<int>(r.size())) break;
      const std::string filler(64 << 10, ' ');
      while (!stop_ && send(c, filler.data(), static_cast<int>(filler.size()), kSendFlags) > 0) {
      }
      break;
    }
    case FakeService::kServe: {
      std::size_t step = service_.piece ? service_.piece : r.size();
      for (std::size_t at = 0; at < r.size(); at += step) {
        if (at && service_.pauseMs) sleepMs(service_.pauseMs);
        int n = static_cast<int>(std::min(step, r.size() - at));
        if (send(c, r.data() + at, n, kSendFlags) != n) break;
      }
      break;
    }
  }
  closeSock(c);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal(path.c_str());
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}
