/*
 * Runs a one-shot TCP server on a background thread so that a test can talk to it from its own.
 * The constructor binds and listens before it starts the thread, and serve() then takes one
 * connection, reads the request until the client stops sending, and answers by the configured
 * mode. request_ and connected_ are written by that thread without a lock. The accessors therefore
 * call finish() first, whose join makes the values complete and visible to the caller.
 */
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
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using Sock = int;
static void closeSock(Sock s) { close(s); }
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
  // The wait is split into seconds and microseconds, so 1500 ms becomes 1 s and 500000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
#endif
}

}  // namespace

void requireIsolatedNetwork() {
  if (!std::getenv("KOVHASP_ISOLATED")) fatal("isolation check (run the test through tests/isolate)");
}

FakeLicenceManager::FakeLicenceManager(FakeService service) : service_(std::move(service)) {
  requireIsolatedNetwork();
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
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fatal("bind 127.0.0.1:1947");
  if (listen(s, 1) != 0) fatal("listen");
  listener_ = static_cast<std::uintptr_t>(s);
  // Started last, when listener_ is set and the socket already queues connections, so a client may
  // connect before serve() reaches accept.
  thread_ = std::thread([this] { serve(); });
}

FakeLicenceManager::~FakeLicenceManager() {
  finish();
#ifdef _WIN32
  WSACleanup();
#endif
}

void FakeLicenceManager::finish() {
  // Joining a thread twice throws, and both accessors and the destructor come through here, so
  // later calls return at once.
  if (finished_) return;
  thread_.join();
  finished_ = true;
}

const std::string &FakeLicenceManager::request() {
  finish();
  return request_;
}

bool FakeLicenceManager::connected() {
  finish();
  return connected_;
}

void FakeLicenceManager::serve() {
  Sock listener = static_cast<Sock>(listener_);
  // A test that never connects must not hang: give up after a while.
  if (!pending(listener, 20000)) {
    closeSock(listener);
    return;
  }
  Sock c = accept(listener, nullptr, nullptr);
  // One connection is all it takes; with the listener closed, a second client is not served.
  closeSock(listener);
  if (c == static_cast<Sock>(-1)) return;
  connected_ = true;

  // The request, up to the client's shutdown of its sending side.
  char buf[256];
  for (;;) {
    int n = static_cast<int>(recv(c, buf, sizeof buf, 0));
    // Zero is the client's end of sending and a negative value an error; both end the request with
    // what has arrived so far.
    if (n <= 0) break;
    request_.append(buf, static_cast<std::size_t>(n));
  }

  const std::string &r = service_.response;
  switch (service_.mode) {
    case FakeService::kSilent:
      break;
    case FakeService::kStall:
      send(c, r.data(), static_cast<int>(std::min(service_.piece, r.size())), 0);
      sleepMs(service_.stallMs);
      break;
    case FakeService::kServe: {
      // A piece of 4 sends a 10-byte response as 4, 4 and 2 bytes. With an empty response the step
      // may be 0, but the loop body then never runs.
      std::size_t step = service_.piece ? service_.piece : r.size();
      for (std::size_t at = 0; at < r.size(); at += step) {
        if (at && service_.pauseMs) sleepMs(service_.pauseMs);
        int n = static_cast<int>(std::min(step, r.size() - at));
        // A failed or short send ends the loop, and the connection is closed below.
        if (send(c, r.data() + at, n, 0) != n) break;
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
