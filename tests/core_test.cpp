// The scan core against a scripted peer: what each way of failing gives,
// in the tool's reading rule and in the exports' one.  The peer's bytes
// arrive at scripted times on a clock of its own, so nothing waits for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/heap.h"
#include "core/scan_via.h"
#include "every_kernel.h"
#include "test_heap.h"

namespace {

using kovhasp::core::Outcome;
using kovhasp::core::ScanOptions;
using kovhasp::core::ScanResult;
namespace net = kovhasp::net;

// One thing the peer does, `afterMs` after the one before it: send bytes,
// fail the connection with an error, or close its side.
struct Act {
  // Counted from the moment the act before it was fully read, not from when that one fell due: a
  // late reader pushes back everything after it.
  int afterMs;
  std::string bytes;
  int error = 0;  // with no bytes: the recv error; neither: the peer closes
};
// The string must not be empty: recv takes an act without bytes as an error or a close, so
// bytes("") would act just like closes().
Act bytes(std::string b, int afterMs = 0) { return {afterMs, std::move(b)}; }
Act failWith(int error, int afterMs = 0) { return {afterMs, "", error}; }
Act closes(int afterMs = 0) { return {afterMs, ""}; }

// A peer on a clock of its own.  With no act left it is silent for ever,
// unless `endless` keeps sending.
class ScriptedSockets {
 public:
  int refuseWith = 0;           // the connect's error, 0: accepted
  bool connectPending = false;  // the connect would block, then ends with refuseWith
  std::deque<Act> acts;
  std::size_t endless = 0;    // bytes per read of a page that never ends
  std::size_t delivered = 0;  // bytes handed to recv
  // Counted so that a test can check that each open is matched by a close and each startup by a
  // cleanup, on the failing paths too.
  int opens = 0, closes = 0, startups = 0, cleanups = 0;
  // The largest buffer size passed to recv, whatever was handed back; it stays 0 when the scan
  // never gets as far as reading.
  int largestRead = 0;

  int startup() { return ++startups, 0; }
  void cleanup() { ++cleanups; }
  net::Socket open() { return ++opens, kSocket; }
  int setNonBlocking(net::Socket) { return 0; }
  // Two ways to be refused: at once, with the error in lastError, or after a pending connect,
  // where waitConnected reports ready and connectError gives the error.
  int connect(net::Socket, const sockaddr_in &) {
    if (connectPending) return fail(net::kWouldBlock);
    return refuseWith ? fail(refuseWith) : 0;
  }
  int waitConnected(net::Socket, int) { return 1; }
  int connectError(net::Socket) { return refuseWith; }
  // Takes the whole request in one call, so partial sends are not played here.
  int send(net::Socket, const char *, int n) { return n; }
  void shutdownSend(net::Socket) {}
  void close(net::Socket) { ++closes; }
  // Holds the last failure only; a call that succeeds does not clear it, so it means something
  // only right after a kError.
  int lastError() { return error_; }
  std::int64_t nowMs() { return now_; }

  // Plays the front act without ever waiting: kWouldBlock until it is due, then its bytes, its
  // error, or 0 for an orderly close. Only waitMs moves the clock, so a reader has to wait between
  // reads to get any further.
  int recv(net::Socket, char *buf, int n) {
    largestRead = std::max(largestRead, n);
    if (acts.empty() && endless) {
      std::size_t k = std::min(endless, static_cast<std::size_t>(n));
      std::memset(buf, 'x', k);
      delivered += k;
      return static_cast<int>(k);
    }
    // The empty test comes first because due() looks at the front act. A script that has run out
    // therefore blocks for ever rather than closing; a row that wants a close has to say so.
    if (acts.empty() || due() > now_) return fail(net::kWouldBlock);
    Act &a = acts.front();
    if (a.bytes.empty()) {
      // Copied before the pop, since `a` refers to the element that pop_front destroys.
      const int error = a.error;
      acts.pop_front();
      // The next act's delay starts here, at the time this one was consumed.
      due_ = now_;
      return error ? fail(error) : 0;
    }
    // An act may be larger than the caller's buffer: 600 bytes read through a 512-byte buffer come
    // as 512, then 88.
    const std::size_t k = std::min(a.bytes.size(), static_cast<std::size_t>(n));
    std::memcpy(buf, a.bytes.data(), k);
    delivered += k;
    a.bytes.erase(0, k);
    if (a.bytes.empty()) {
      acts.pop_front();
      due_ = now_;
    } else {
      // The rest of a partly read act has no delay of its own; it is ready for the very next recv.
      a.afterMs = 0;
    }
    return static_cast<int>(k);
  }
  // Ready when the next act is due within the wait; the clock moves on.
  int waitMs(net::Socket, bool forWrite, int ms) {
    // Writing never blocks, and an endless peer has something to read at any time.
    if (forWrite || endless) return 1;
    if (!acts.empty() && due() <= now_ + ms) {
      // Jumps straight to the due time, so a 10 s wait for an act 1 s away costs 1 s. The max
      // keeps the clock from going back when the act was already overdue.
      now_ = std::max(now_, due());
      return 1;
    }
    // Nothing falls due in time: the whole wait passes on the scripted clock, which is how stalls
    // and deadlines are reached without sleeping.
    now_ += ms;
    return 0;
  }
  int wait(net::Socket s, bool forWrite, int seconds) { return waitMs(s, forWrite, seconds * 1000); }

 private:
  static constexpr net::Socket kSocket = 5;
  // Needs a non-empty `acts`; both callers check that first.
  std::int64_t due() const { return due_ + acts.front().afterMs; }
  // Fails the way a socket call does: the code is kept for lastError and the call itself returns
  // kError.
  int fail(int error) {
    error_ = error;
    return net::kError;
  }
  // Both start at the same instant, so the first act's delay counts from the start of the scan.
  std::int64_t now_ = 1000000, due_ = 1000000;
  int error_ = 0;
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
const std::string kTwoRecords =
    kHead + "[{\"fid\":\"1\",\"haspid\":\"901\",\"lic\":\"Expiration Date: Sun Jan 31, 2027 23:59\"},\n"
            " {\"fid\":\"2\",\"haspid\":\"901\"},\n"
            " {\"fid\":\"3\",\"haspid\":\"902\",\"lic\":'Expired'},\n"
            " {\"fid\":\"4\",\"haspid\":\"902\",\"lic\":\"\",\"lic\":\"Time Period;7 days\"}]";

// `page` (after kHead) under a head that declares its whole body's length,
// with the body's last `cut` bytes left out.
std::string withLength(const std::string &page, std::size_t cut) {
  const std::string body = page.compare(0, kHead.size(), kHead) == 0 ? page.substr(kHead.size()) : page;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body.substr(0, body.size() - cut);
}

// One row: what the peer does, and what each reading rule makes of it.
// dll empty: the exports' rule has no such limit (no deadline, no cap).
struct Fault {
  const char *why;
  // A plain function pointer, so the lambdas in the table cannot capture; each test runs it on a
  // fresh peer, as reading uses the acts up.
  void (*arrange)(ScriptedSockets &);
  Outcome tool;
  // What the tool's rule reports as httpStatus. It is 0 when the scan broke off or the head was
  // not accepted, even if a 200 had already arrived.
  int status;
  std::optional<Outcome> dll;
  // Used by the ToolRule test alone; ExportsRule scans with scanWith's default.
  int deadlineMs = 30000;
  int records = -1;     // the records the tool's rule lists, when listed; -1: not counted
  int dllRecords = -1;  // the records the exports' rule keeps; -1: not counted
};
// GoogleTest finds this by argument lookup and shows the row's description instead of a dump of
// the struct's bytes.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.why; }

const Fault kFaults[] = {
    {"nothing listens", [](ScriptedSockets &p) { p.refuseWith = net::kRefused; }, Outcome::refused, 0,
     Outcome::refused},
    {"refused after a pending connect",
     [](ScriptedSockets &p) {
       p.connectPending = true;
       p.refuseWith = net::kRefused;
     },
     Outcome::refused, 0, Outcome::refused},
    {"closed at once", [](ScriptedSockets &p) { p.acts = {closes()}; }, Outcome::closed, 0, Outcome::closed},
    {"reset before a byte", [](ScriptedSockets &p) { p.acts = {failWith(net::kReset, 20)}; }, Outcome::reset, 0,
     Outcome::reset},
    {"aborted before a byte", [](ScriptedSockets &p) { p.acts = {failWith(net::kAborted)}; }, Outcome::reset, 0,
     Outcome::reset},
    {"reset mid-page",
     [](ScriptedSockets &p) {
       p.acts = {bytes(kHead + "[{\"fid\":\"1\"},{\"fid\""), failWith(net::kReset, 5)};
     },
     Outcome::reset, 0, Outcome::reset},
    {"HTTP 500 with records in its body",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 500 Internal Server Error\r\n\r\n[{\"fid\":\"1\"}]"), closes()};
     },
     Outcome::http_error, 500, Outcome::http_error},
    {"HTTP 404",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.0 404 Not Found\r\n\r\n"), closes()};
     },
     Outcome::http_error, 404, Outcome::http_error},
    {"not HTTP: another protocol's greeting",
     [](ScriptedSockets &p) {
       p.acts = {bytes("SSH-2.0-other\r\n"), closes()};
     },
     Outcome::http_error, 0, Outcome::http_error},
    {"not HTTP: records without a head",
     [](ScriptedSockets &p) {
       p.acts = {bytes("[{\"fid\":\"1\"}]"), closes()};
     },
     Outcome::http_error, 0, Outcome::http_error},
    {"not HTTP: a status of four digits",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 2000 OK\r\n\r\n[]"), closes()};
     },
     Outcome::http_error, 0, Outcome::http_error},
    {"a part, then silence past the wait budget",
     [](ScriptedSockets &p) { p.acts = {bytes(kHead + "[{\"fid\":\"1\"}")}; }, Outcome::stalled, 0, Outcome::stalled},
    {"a part, then 9.9 s of silence, then the rest",
     [](ScriptedSockets &p) {
       p.acts = {bytes(kHead + "[{\"fid\":\"1\"}"), bytes("]", 9900), closes()};
     },
     Outcome::listed, 200, Outcome::listed},
    {"a drip of one byte a second past the deadline",
     [](ScriptedSockets &p) {
       p.acts = {bytes(kHead)};
       for (int i = 0; i < 40; ++i) p.acts.push_back(bytes(" ", 1000));
       p.acts.push_back(closes());
     },
     Outcome::timeout, 0, Outcome::empty},
    {"silence past the deadline, inside the budget", [](ScriptedSockets &p) { p.acts = {bytes("HTTP/1.1 ", 4000)}; },
     Outcome::timeout, 0, Outcome::stalled, 3000},
    {"a page past the cap that never ends", [](ScriptedSockets &p) { p.endless = 100000; }, Outcome::too_large, 0,
     std::nullopt},
    {"a true empty page",
     [](ScriptedSockets &p) {
       p.acts = {bytes(kHead + "[]"), closes()};
     },
     Outcome::empty, 200, Outcome::empty},
    {"records the parser cannot accept",
     [](ScriptedSockets &p) {
       p.acts = {bytes(kHead + "[{\"fid\":\"-1\"}]"), closes()};
     },
     Outcome::empty, 200, Outcome::empty},
    {"a normal page, in pieces",
     [](ScriptedSockets &p) {
       for (std::size_t i = 0; i < kTwoRecords.size(); i += 7) p.acts.push_back(bytes(kTwoRecords.substr(i, 7), 1));
       p.acts.push_back(closes());
     },
     Outcome::listed, 200, Outcome::listed},
    // The head's Content-Length, against the body that came: the tool reads
    // a page only when whole by it; the exports keep what came, as always.
    {"a body short of its Content-Length, closed cleanly",
     [](ScriptedSockets &p) {
       p.acts = {bytes(withLength(kTwoRecords, 10)), closes()};
     },
     Outcome::truncated, 200, Outcome::listed, 30000, -1, 3},
    {"a body one byte short of its Content-Length",
     [](ScriptedSockets &p) {
       p.acts = {bytes(withLength(kTwoRecords, 1)), closes()};
     },
     Outcome::truncated, 200, Outcome::listed, 30000, -1, 4},
    {"a body of exactly its Content-Length, in pieces",
     [](ScriptedSockets &p) {
       const std::string page = withLength(kTwoRecords, 0);
       for (std::size_t i = 0; i < page.size(); i += 7) p.acts.push_back(bytes(page.substr(i, 7), 1));
       p.acts.push_back(closes());
     },
     Outcome::listed, 200, Outcome::listed, 30000, 4, 4},
    {"a body longer than its Content-Length: the rest is ignored",
     [](ScriptedSockets &p) {
       p.acts = {bytes(withLength("[{fid:1},{fid:2}]", 0) + ",{fid:3}]"), closes()};
     },
     Outcome::listed, 200, Outcome::listed, 30000, 2, 3},
    {"equal lengths in a list and in two fields",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\ncontent-length: 9, 9\r\nContent-Length:9 \r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::listed, 200, Outcome::listed, 30000, 1, 1},
    {"a Content-Length, head only",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), closes()};
     },
     Outcome::truncated, 200, Outcome::empty},
    {"Content-Length 0 and an empty body",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), closes()};
     },
     Outcome::empty, 200, Outcome::empty},
    {"a head cut before its empty line",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"), closes()};
     },
     Outcome::truncated, 200, Outcome::empty},
    {"a status line and nothing more",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK"), closes()};
     },
     Outcome::truncated, 200, Outcome::empty},
    {"no Content-Length: the page runs to the close",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.0 200 OK\n\n[{fid:1},{fid:2}]"), closes()};
     },
     Outcome::listed, 200, Outcome::listed, 30000, 2, 2},
    {"a Transfer-Encoding overrides a Content-Length",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 900\r\nTransfer-Encoding: chunked\r\n\r\n[{fid:1}]"),
                 closes()};
     },
     Outcome::listed, 200, Outcome::listed, 30000, 1, 1},
    {"two Content-Lengths that differ",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 8\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::http_error, 0, Outcome::listed, 30000, -1, 1},
    {"a Content-Length list that differs",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 9,90\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::http_error, 0, Outcome::listed, 30000, -1, 1},
    {"a Content-Length that is not digits",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: +9\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::http_error, 0, Outcome::listed, 30000, -1, 1},
    {"an empty Content-Length",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::http_error, 0, Outcome::listed, 30000, -1, 1},
    {"a Content-Length past any size",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::truncated, 200, Outcome::listed, 30000, -1, 1},
    {"a Content-Length on an error page",
     [](ScriptedSockets &p) {
       p.acts = {bytes("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 90\r\n\r\n[{fid:1}]"), closes()};
     },
     Outcome::http_error, 500, Outcome::http_error, 30000, -1, 1},
};

constexpr std::size_t kTestCap = 1u << 20;

ScanResult scanWith(ScriptedSockets &peer, bool dll, int deadlineMs = 30000) {
  ScanOptions o;
  o.deadlineMs = deadlineMs;
  o.pageCap = kTestCap;
  if (dll) {
    o = kovhasp::core::exportsScan(false);
    o.licenceTexts = true;
  }
  return kovhasp::core::scanVia(peer, o);
}

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, ToolRule) {
  const Fault &f = GetParam();
  ScriptedSockets peer;
  f.arrange(peer);
  {
    ScanResult r = scanWith(peer, false, f.deadlineMs);
    // Compared as words so that a failure prints readable names; the std::string on one side makes
    // it compare the text, not two pointers.
    EXPECT_EQ(kovhasp::core::outcomeWord(r.outcome), std::string(kovhasp::core::outcomeWord(f.tool)));
    EXPECT_EQ(r.httpStatus, f.status);
    // The list and its licence texts come together or not at all: an empty page or a failed scan
    // must leave both null.
    EXPECT_EQ(r.list != nullptr, f.tool == Outcome::listed) << "a list only when listed";
    EXPECT_EQ(r.licences != nullptr, f.tool == Outcome::listed);
    if (r.list) {
      EXPECT_EQ(r.licences->count, r.list->count);
      if (f.records >= 0) {
        EXPECT_EQ(r.list->count, static_cast<std::uint32_t>(f.records));
      }
    }
  }
  EXPECT_LE(peer.largestRead, 64 << 10);
  // The one extra byte is what tells a page over the cap from one that fills it exactly.
  EXPECT_LE(peer.delivered, kTestCap + 1) << "no byte read past the cap";
  EXPECT_EQ(peer.opens, peer.closes);
  EXPECT_EQ(peer.startups, peer.cleanups);
}

TEST_P(Faults, ExportsRule) {
  const Fault &f = GetParam();
  if (!f.dll) GTEST_SKIP() << "the exports' rule has no such limit";
  ScriptedSockets peer;
  f.arrange(peer);
  // The row's own deadline is left out on purpose of the rule: the row that sets 3000 ms expects
  // stalled here, from the silence after its bytes, not timeout.
  ScanResult r = scanWith(peer, true);
  EXPECT_EQ(kovhasp::core::outcomeWord(r.outcome), std::string(kovhasp::core::outcomeWord(*f.dll)));
  if (f.dllRecords >= 0) {
    // An ASSERT, because the next line dereferences the list.
    ASSERT_NE(r.list, nullptr) << "the exports keep the records of what came";
    EXPECT_EQ(r.list->count, static_cast<std::uint32_t>(f.dllRecords));
  }
  // Exactly 512, not at most: the exports' rule reads in buffers of that size. A refused connect
  // never reaches recv, which leaves 0.
  EXPECT_EQ(peer.largestRead, peer.refuseWith == 0 ? 512 : 0);
  EXPECT_EQ(peer.opens, peer.closes);
  EXPECT_EQ(peer.startups, peer.cleanups);
}

INSTANTIATE_TEST_SUITE_P(Peer, Faults, ::testing::ValuesIn(kFaults));

TEST(Core, LicenceTextsAsTheServiceWroteThem) {
  ScriptedSockets peer;
  peer.acts = {bytes(kTwoRecords), closes()};
  ScanResult r = scanWith(peer, false);
  ASSERT_EQ(r.outcome, Outcome::listed);
  ASSERT_EQ(r.list->count, 4u);
  ASSERT_EQ(r.licences->count, 4u);
  EXPECT_EQ(r.licence(0), "Expiration Date: Sun Jan 31, 2027 23:59");
  // licence() gives an empty text for a missing member as well, so only hasLicence can tell the
  // two apart.
  EXPECT_FALSE(r.hasLicence(1)) << "no lic member";
  EXPECT_EQ(r.licence(1), "");
  EXPECT_EQ(r.licence(2), "Expired");
  EXPECT_TRUE(r.hasLicence(3));
  EXPECT_EQ(r.licence(3), "Time Period;7 days") << "the last lic member";
  // One past the last index, 3: the answer must be no rather than a read beyond the texts.
  EXPECT_FALSE(r.hasLicence(4));
  // The head is counted along with the body.
  EXPECT_EQ(r.pageBytes, kTwoRecords.size());
}

// The text ends at its first zero byte, which the fetch finds as each
// chunk arrives and hands on as the text's length: wherever the zero lies,
// whatever the pieces, in either reading rule, the list is what the parser
// makes of the bytes before it.  With a declared length, the text also ends
// at the body's declared end.
TEST(Core, TheTextEndsAtItsFirstZero) {
  std::string body = "[";
  for (int i = 1; i <= 40; ++i)
    body += std::string(i > 1 ? ",\n" : "") + "{\"ndx\":\"" + std::to_string(i) + "\",\"haspid\":\"7" +
            std::to_string(i) + "\",\"fid\":\"" + std::to_string(i) + "\",\"ven\":\"Ves\"}";
  body += "]";
  const std::string plain = kHead + body, declared = withLength(kHead + body, 0);
  struct Case {
    const char *name;
    std::string page;
    std::vector<std::size_t> zeros;  // where zero bytes replace the page's
  };
  const std::size_t bodyAt = declared.size() - body.size();
  const std::vector<Case> cases = {
      {"no zero", plain, {}},
      {"in the head", plain, {5}},
      {"first byte", plain, {0}},
      {"before a chunk's end", plain, {511}},
      {"at a chunk's start", plain, {512, 900}},
      {"after it", plain, {513}},
      {"two, the second first in a later chunk", plain, {1030, 700}},
      {"last byte", plain, {plain.size() - 1}},
      {"declared, no zero", declared, {}},
      {"declared, a zero inside", declared, {bodyAt + 600}},
      {"declared, bytes past the body", declared + ",{\"fid\":\"99\"}", {}},
      {"declared, a zero past the body", declared + ",{\"fid\":\"99\"}", {declared.size() + 4}},
  };
  for (const Case &c : cases) {
    std::string page = c.page;
    for (std::size_t z : c.zeros) page[z] = '\0';
    for (bool dll : {false, true}) {
      // The tool's rule also ends a declared page at its body's end.
      std::string text = page.substr(0, page.find('\0'));
      if (!dll && c.page.compare(0, declared.size(), declared) == 0) text = text.substr(0, declared.size());
      FeatList *want = kovhasp::parseFeatTable(&text[0], 0);
      for (std::size_t piece : {std::size_t{7}, std::size_t{300}, page.size()}) {
        SCOPED_TRACE(std::string(c.name) + (dll ? ", exports' rule" : ", tool's rule") + ", pieces of " +
                     std::to_string(piece));
        ScriptedSockets peer;
        for (std::size_t at = 0; at < page.size(); at += piece) peer.acts.push_back(bytes(page.substr(at, piece)));
        peer.acts.push_back(closes());
        ScanResult r = scanWith(peer, dll);
        EXPECT_EQ(r.list ? r.list->count : 0u, want ? want->count : 0u);
        EXPECT_TRUE(listBytes(r.list) == listBytes(want)) << "the lists differ";
      }
      kovhasp::heapFree(want);
    }
  }
}

// Records 2 and 4 stay; the fourth has no isloc member and counts as local. Dropping a record must
// drop its text too, or index 1 would give another record's text instead of 'd'.
TEST(Core, LocalOnlyKeepsTextsInStep) {
  ScriptedSockets peer;
  peer.acts = {bytes(kHead + "[{fid:1,isloc:0,lic:'a'},{fid:2,isloc:1,lic:'b'},{fid:3,isloc:0},{fid:4,lic:'d'}]"),
               closes()};
  ScanOptions o;
  o.localOnly = true;
  ScanResult r = kovhasp::core::scanVia(peer, o);
  ASSERT_EQ(r.outcome, Outcome::listed);
  ASSERT_EQ(r.list->count, 2u);
  EXPECT_EQ(r.licence(0), "b");
  EXPECT_EQ(r.licence(1), "d");
}

TEST(Core, RefusedAtEachAllocation) {
  // Refuses allocation 0, then 1, and so on, until a scan finishes without reaching the refused
  // one. Each earlier round must end in no_memory with nothing left allocated.
  for (long k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    ScriptedSockets peer;
    peer.acts = {bytes(kTwoRecords), closes()};
    testheap::refuse(k);
    Outcome got;
    {
      ScanResult r = scanWith(peer, false);
      got = r.outcome;
      EXPECT_EQ(r.list != nullptr, got == Outcome::listed);
    }
    // Read after the block has destroyed the result, so that live() below counts only what was
    // leaked, and before refuse is called again.
    const long asked = testheap::requests();
    testheap::refuse(-1);
    EXPECT_EQ(testheap::live(), 0);
    // The scan asked for no more than k allocations, so number k, counted from 0, was never
    // reached and the scan must have succeeded.
    if (asked <= k) {
      EXPECT_EQ(got, Outcome::listed);
      // Guards against a loop that ends early because the scan's allocations are not being
      // counted.
      EXPECT_GE(k, 4) << "the buffer, the working block, the tokens, the list, the texts";
      break;
    }
    EXPECT_EQ(got, Outcome::no_memory);
  }
}

TEST(Core, LargePageGrowsGeometrically) {
  // 8 MiB in 64 KiB reads: a handful of growths, not one per read.
  ScriptedSockets peer;
  std::string page = kHead + "[";
  while (page.size() < (8u << 20)) page += "{\"fid\":\"7\",\"lic\":\"Perpetual\"},\n";
  // The last record is followed by a comma and a line break, so the parser must also accept a
  // trailing comma.
  page += "]";
  peer.acts = {bytes(page), closes()};
  testheap::refuse(-1);
  ScanOptions o;
  // Leaves the licence texts out, so the count below is about the buffer, the working block and
  // the list.
  o.licenceTexts = false;
  ScanResult r = kovhasp::core::scanVia(peer, o);
  ASSERT_EQ(r.outcome, Outcome::listed);
  EXPECT_EQ(r.pageBytes, page.size());
  // 8 MiB in 64 KiB reads is at least 128 reads, so a buffer that grew at each read would go well
  // over 40.
  EXPECT_LT(testheap::requests(), 40) << "the buffer doubles, the working block grows by ten records";
}

TEST(Core, TheCapIsExact) {
  // A page of exactly the cap is read; one byte more is too large.
  const std::string page = kHead + "[{fid:1}]";
  for (std::size_t extra : {0, 1}) {
    ScriptedSockets peer;
    peer.acts = {bytes(page), closes()};
    ScanOptions o;
    // The page is 53 bytes, 44 of head and 9 of body: a cap of 53 must list it and a cap of 52
    // must refuse it.
    o.pageCap = page.size() - extra;
    EXPECT_EQ(kovhasp::core::scanVia(peer, o).outcome, extra ? Outcome::too_large : Outcome::listed) << extra;
  }
}

}  // namespace
