// The fetch, driven by scripted sockets: every call's result is chosen by
// the test, and nothing waits for real.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "common/heap.h"
#include "scan/fetch.h"
#include "test_heap.h"

namespace {

using kovhasp::net::kError;
using kovhasp::net::kInterrupted;
using kovhasp::net::kWouldBlock;
constexpr int kReset = 10054;  // WSAECONNRESET

// One scripted result: a byte count (or chunk) to deliver, or kError with
// the error WSAGetLastError() then reports.
struct Step {
  int result;
  int error = 0;
  std::string data = {};
};
Step fail(int error) { return {kError, error}; }
Step chunk(const std::string &d) { return {static_cast<int>(d.size()), 0, d}; }

class ScriptedSockets {
 public:
  // What the calls return.  An empty queue means: send takes everything,
  // recv reports the end of the stream, wait reports ready.
  int startupResult = 0;
  bool openFails = false;
  int connectResult = 0;
  int nonBlockingResult = 0;
  std::deque<Step> sends, recvs, waits;

  // What the fetch did.
  std::string log, sent;
  int startups = 0, cleanups = 0, opens = 0, closes = 0, waitCalls = 0;
  sockaddr_in address{};

  int startup() {
    log += "startup ";
    ++startups;
    return startupResult;
  }
  void cleanup() {
    log += "cleanup ";
    ++cleanups;
  }
  kovhasp::net::Socket open() {
    log += "open ";
    if (openFails) {
      error_ = kReset;
      return kovhasp::net::kNoSocket;
    }
    ++opens;
    return kSocket;
  }
  int connect(kovhasp::net::Socket s, const sockaddr_in &addr) {
    EXPECT_EQ(s, kSocket);
    log += "connect ";
    address = addr;
    error_ = kReset;
    return connectResult;
  }
  int setNonBlocking(kovhasp::net::Socket) {
    log += "nonblocking ";
    return nonBlockingResult;
  }
  int send(kovhasp::net::Socket, const char *bytes, int n) {
    log += "send ";
    if (sends.empty()) {
      sent.append(bytes, static_cast<std::size_t>(n));
      return n;
    }
    Step st = sends.front();
    sends.pop_front();
    if (st.result > 0) {
      int taken = std::min(st.result, n);
      sent.append(bytes, static_cast<std::size_t>(taken));
      return taken;
    }
    error_ = st.error;
    return st.result;
  }
  int recv(kovhasp::net::Socket, char *buf, int n) {
    EXPECT_EQ(n, 512);
    log += "recv ";
    if (recvs.empty()) return 0;
    Step st = recvs.front();
    recvs.pop_front();
    if (st.result > 0) {
      EXPECT_LE(st.data.size(), static_cast<std::size_t>(n));
      std::memcpy(buf, st.data.data(), st.data.size());
    }
    error_ = st.error;
    return st.result;
  }
  int wait(kovhasp::net::Socket, bool forWrite, int seconds) {
    EXPECT_EQ(seconds, 1);
    log += forWrite ? "waitw " : "waitr ";
    ++waitCalls;
    if (waits.empty()) return 1;
    Step st = waits.front();
    waits.pop_front();
    error_ = st.error;
    return st.result;
  }
  void shutdownSend(kovhasp::net::Socket) { log += "shutdown "; }
  // The timed waits' calls, which the exports' rule never makes.
  std::int64_t nowMs() { return never("nowMs"); }
  int waitMs(kovhasp::net::Socket, bool, int) { return never("waitMs"); }
  int waitConnected(kovhasp::net::Socket, int) { return never("waitConnected"); }
  int connectError(kovhasp::net::Socket) { return never("connectError"); }
  void close(kovhasp::net::Socket s) {
    EXPECT_EQ(s, kSocket);
    log += "close ";
    ++closes;
  }
  int lastError() { return error_; }

 private:
  static constexpr kovhasp::net::Socket kSocket = 7;
  int error_ = 0;
  int never(const char *call) {
    ADD_FAILURE() << "the exports' fetch called " << call;
    return kError;
  }
};

// The fetch's result as a string, or "<null>"; frees the block.
struct Fetched {
  bool ok;
  std::string text;
  int size;
};
Fetched run(ScriptedSockets &net) {
  testheap::refuse(-1);
  int size = -5;
  char *text = kovhasp::fetchVia(net, &size);
  Fetched f{text != nullptr, text ? std::string(text) : std::string(), size};
  kovhasp::heapFree(text);
  EXPECT_EQ(testheap::live(), 0);
  EXPECT_EQ(net.startups - (net.startupResult != 0), net.cleanups) << "startup and cleanup pair";
  EXPECT_EQ(net.opens, net.closes) << "every socket is closed";
  return f;
}

const std::string kExpectedRequest =
    "GET /_int_/tab_feat.html HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n";

TEST(Fetch, WholeExchange) {
  ScriptedSockets net;
  net.recvs = {chunk("HTTP/1.1 200 OK\r\n"), chunk(std::string(512, 'x')), chunk("{}")};
  Fetched f = run(net);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.text, "HTTP/1.1 200 OK\r\n" + std::string(512, 'x') + "{}");
  EXPECT_EQ(f.size, static_cast<int>(f.text.size()) + 1);
  EXPECT_EQ(net.sent, kExpectedRequest);
  EXPECT_EQ(net.sent.size(), 73u);
  EXPECT_EQ(net.log, "startup open connect nonblocking send shutdown recv recv recv recv close cleanup ");
  EXPECT_EQ(net.address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(net.address.sin_port), 1947);
  const unsigned char loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(&net.address.sin_addr, loopback, 4), 0);
  const char zeros[sizeof net.address.sin_zero] = {};
  EXPECT_EQ(std::memcmp(net.address.sin_zero, zeros, sizeof zeros), 0);
}

TEST(Fetch, ResponseBytesKeptExactly) {
  // Zero bytes and high bytes inside the response survive; the text the
  // caller sees simply ends at the first zero, but the size tells all.
  ScriptedSockets net;
  net.recvs = {chunk(std::string("a\0b\xff", 4))};
  int size = 0;
  testheap::refuse(-1);
  char *text = kovhasp::fetchVia(net, &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(std::string(text, 5), std::string("a\0b\xff\0", 5));
  kovhasp::heapFree(text);
}

TEST(Fetch, SizeOutMayBeNull) {
  ScriptedSockets net;
  net.recvs = {chunk("x")};
  char *text = kovhasp::fetchVia(net, nullptr);
  ASSERT_NE(text, nullptr);
  kovhasp::heapFree(text);
}

TEST(Fetch, ResendsTheSameBytesAfterWouldBlock) {
  ScriptedSockets net;
  net.sends = {fail(kWouldBlock), {10}, fail(kInterrupted), {1}, {0, kWouldBlock}};
  net.waits = {{0}, {1}, fail(kInterrupted), {1}};
  net.recvs = {chunk("ok")};
  Fetched f = run(net);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(net.sent, kExpectedRequest) << "exactly the request, once";
}

TEST(Fetch, OneByteSendsResetTheBudget) {
  ScriptedSockets net;
  for (int i = 0; i < 73; ++i) {
    for (int w = 0; w < 9; ++w) net.sends.push_back(fail(kWouldBlock));
    net.sends.push_back({1});  // each wait reports ready, and the ninth retry goes through
  }
  net.recvs = {chunk("ok")};
  Fetched f = run(net);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(net.sent, kExpectedRequest);
  EXPECT_EQ(net.waitCalls, 73 * 9);
}

TEST(Fetch, ReadsResetTheBudgetPerChunk) {
  ScriptedSockets net;
  for (int i = 0; i < 3; ++i) {
    for (int w = 0; w < 9; ++w) net.recvs.push_back(fail(kWouldBlock));
    net.recvs.push_back(chunk("ab"));
  }
  Fetched f = run(net);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.text, "ababab");
  EXPECT_EQ(net.waitCalls, 27);
}

// Ten waits in a row without progress end the fetch, whether the waits time
// out, report ready while the call still would block, or are interrupted.
struct StallCase {
  const char *why;
  bool sending;
  Step wait;
};
void PrintTo(const StallCase &c, std::ostream *os) { *os << c.why; }

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, EndsAfterTenWaits) {
  const StallCase &c = GetParam();
  ScriptedSockets net;
  std::deque<Step> &calls = c.sending ? net.sends : net.recvs;
  if (!c.sending) net.recvs.push_back(chunk("partial"));
  for (int i = 0; i < 20; ++i) calls.push_back(fail(i % 2 ? kInterrupted : kWouldBlock));
  for (int i = 0; i < 20; ++i) net.waits.push_back(c.wait);
  Fetched f = run(net);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(net.waitCalls, 10);
}

INSTANTIATE_TEST_SUITE_P(Waits, Stall,
                         ::testing::Values(StallCase{"send, time-outs", true, {0}},
                                           StallCase{"send, ready but blocked", true, {1}},
                                           StallCase{"send, interrupted waits", true, fail(kInterrupted)},
                                           StallCase{"recv, time-outs", false, {0}},
                                           StallCase{"recv, ready but blocked", false, {1}},
                                           StallCase{"recv, interrupted waits", false, fail(kInterrupted)}));

TEST(Fetch, NineWaitsAreNotTen) {
  ScriptedSockets net;
  for (int i = 0; i < 9; ++i) net.recvs.push_back(fail(kWouldBlock));
  net.recvs.push_back(chunk("late"));
  for (int i = 0; i < 9; ++i) net.waits.push_back({1});
  Fetched f = run(net);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.text, "late");
}

// A failure at each call: null, with the socket closed and the library
// cleaned up whenever they were opened and started.
struct FailCase {
  const char *why;
  void (*arrange)(ScriptedSockets &);
  const char *log;
};
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.why; }

const FailCase kFailCases[] = {
    {"startup", [](ScriptedSockets &n) { n.startupResult = 10091; }, "startup "},
    {"socket", [](ScriptedSockets &n) { n.openFails = true; }, "startup open cleanup "},
    {"connect refused", [](ScriptedSockets &n) { n.connectResult = kError; }, "startup open connect close cleanup "},
    {"non-blocking mode", [](ScriptedSockets &n) { n.nonBlockingResult = kError; },
     "startup open connect nonblocking close cleanup "},
    {"send", [](ScriptedSockets &n) { n.sends = {fail(kReset)}; },
     "startup open connect nonblocking send close cleanup "},
    {"send returns zero without would-block",
     [](ScriptedSockets &n) {
       n.sends = {{0, kReset}};
     },
     "startup open connect nonblocking send close cleanup "},
    {"wait while sending",
     [](ScriptedSockets &n) {
       n.sends = {fail(kWouldBlock)};
       n.waits = {fail(kReset)};
     },
     "startup open connect nonblocking send waitw close cleanup "},
    {"recv",
     [](ScriptedSockets &n) {
       n.recvs = {chunk("part"), fail(kReset)};
     },
     "startup open connect nonblocking send shutdown recv recv close cleanup "},
    {"wait while receiving",
     [](ScriptedSockets &n) {
       n.recvs = {chunk("part"), fail(kWouldBlock)};
       n.waits = {fail(kReset)};
     },
     "startup open connect nonblocking send shutdown recv recv waitr close cleanup "},
    {"closed before a byte", [](ScriptedSockets &) {},
     "startup open connect nonblocking send shutdown recv close cleanup "},
};

class Failure : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failure, GivesNullAndCleansUp) {
  const FailCase &c = GetParam();
  ScriptedSockets net;
  c.arrange(net);
  Fetched f = run(net);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(net.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(EachCall, Failure, ::testing::ValuesIn(kFailCases));

TEST(Fetch, RefusedGrowthDropsThePartialResponse) {
  for (long refused = 0; refused < 3; ++refused) {
    ScriptedSockets net;
    net.recvs = {chunk("one"), chunk("two"), chunk("three")};
    testheap::refuse(refused);
    int size = -5;
    char *text = kovhasp::fetchVia(net, &size);
    EXPECT_EQ(text, nullptr) << refused;
    EXPECT_EQ(size, -5);
    EXPECT_EQ(testheap::live(), 0);
    EXPECT_EQ(net.closes, 1);
    EXPECT_EQ(net.cleanups, 1);
  }
  testheap::refuse(-1);
}

}  // namespace

// ---- Every socket call failing in turn, with each class of error ----------

// Fails the call with index `at` (counting every call that can fail) with
// `error`, and passes every other call to the scripted sockets.
class FaultySockets {
 public:
  FaultySockets(ScriptedSockets &inner, int at, int error) : inner_(inner), at_(at), error_(error) {}

  const char *failed = nullptr;  // the call that was made to fail
  int calls = 0;
  int startupsOk = 0, cleanups = 0, opened = 0, closes = 0;

  int startup() {
    if (hit("startup")) return error_;  // WSAStartup returns its error
    ++startupsOk;
    return inner_.startup();
  }
  void cleanup() {
    ++cleanups;
    inner_.cleanup();
  }
  kovhasp::net::Socket open() {
    if (hit("socket")) return kovhasp::net::kNoSocket;
    kovhasp::net::Socket s = inner_.open();
    opened += s != kovhasp::net::kNoSocket;
    return s;
  }
  int connect(kovhasp::net::Socket s, const sockaddr_in &a) { return hit("connect") ? kError : inner_.connect(s, a); }
  int setNonBlocking(kovhasp::net::Socket s) { return hit("ioctlsocket") ? kError : inner_.setNonBlocking(s); }
  int send(kovhasp::net::Socket s, const char *b, int n) { return hit("send") ? kError : inner_.send(s, b, n); }
  int recv(kovhasp::net::Socket s, char *b, int n) { return hit("recv") ? kError : inner_.recv(s, b, n); }
  int wait(kovhasp::net::Socket s, bool w, int sec) { return hit("select") ? kError : inner_.wait(s, w, sec); }
  void shutdownSend(kovhasp::net::Socket s) { inner_.shutdownSend(s); }
  std::int64_t nowMs() { return inner_.nowMs(); }
  int waitMs(kovhasp::net::Socket s, bool w, int ms) { return inner_.waitMs(s, w, ms); }
  int waitConnected(kovhasp::net::Socket s, int ms) { return inner_.waitConnected(s, ms); }
  int connectError(kovhasp::net::Socket s) { return inner_.connectError(s); }
  void close(kovhasp::net::Socket s) {
    ++closes;
    inner_.close(s);
  }
  int lastError() { return injectedLast_ ? error_ : inner_.lastError(); }

 private:
  bool hit(const char *name) {
    injectedLast_ = calls++ == at_;
    if (injectedLast_) failed = name;
    return injectedLast_;
  }
  ScriptedSockets &inner_;
  int at_, error_;
  bool injectedLast_ = false;
};

struct ErrorClass {
  const char *name;
  int error;
};
const ErrorClass kErrorClasses[] = {{"would-block", kWouldBlock}, {"interrupted", kInterrupted}, {"other", kReset}};

TEST(Fetch, EverySocketCallFailsInTurn) {
  // One exchange that waits once on each side and reads two chunks: twelve
  // calls that can fail (startup, socket, connect, ioctlsocket, send, select,
  // send, recv, recv, select, recv, recv at the end).
  auto script = [](ScriptedSockets &net) {
    net.sends = {fail(kWouldBlock)};
    net.recvs = {chunk("HTTP/1.1 200 OK\r\n\r\n{fid:1}"), fail(kWouldBlock), chunk("{fid:2}")};
  };
  const std::string page = "HTTP/1.1 200 OK\r\n\r\n{fid:1}{fid:2}";
  for (const ErrorClass &e : kErrorClasses) {
    int at = 0;
    for (;; ++at) {
      ScriptedSockets inner;
      script(inner);
      FaultySockets net(inner, at, e.error);
      testheap::refuse(-1);
      int size = -5;
      char *text = kovhasp::fetchVia(net, &size);
      const std::string got = text ? std::string(text) : "<null>";
      kovhasp::heapFree(text);
      if (!net.failed) {
        EXPECT_EQ(got, page) << "no fault left to inject";
        break;
      }
      const std::string call = net.failed;
      SCOPED_TRACE(call + " #" + std::to_string(at) + ", " + e.name);
      // Only a send or recv that would block or was interrupted, or a wait
      // that was interrupted, is tried again; every other failure ends the
      // fetch, and a partial response is never returned.
      const bool retried =
          ((call == "send" || call == "recv") && e.error != kReset) || (call == "select" && e.error == kInterrupted);
      if (retried) {
        EXPECT_EQ(got, page);
        EXPECT_EQ(size, static_cast<int>(page.size()) + 1);
        EXPECT_EQ(inner.sent, kExpectedRequest);
      } else {
        EXPECT_EQ(got, "<null>");
        EXPECT_EQ(size, -5);
      }
      EXPECT_EQ(net.closes, net.opened) << "the socket is closed exactly once";
      EXPECT_LE(net.closes, 1);
      EXPECT_EQ(net.cleanups, net.startupsOk) << "startup and cleanup balance";
      EXPECT_EQ(testheap::live(), 0);
    }
    EXPECT_EQ(at, 12) << e.name;
  }
}
