// The scan core through the platform's own sockets (Winsock under Wine, the
// POSIX layer natively) against real peers on 127.0.0.1:1947: each way of
// failing gives its own outcome, as the scripted table in core_test says.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/scan_core.h"
#include "fake_lm.h"
#include "test_heap.h"

#include "under_wine.h"

namespace {

using kovhasp::core::Outcome;

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const std::string kBody = "[{\"fid\":\"1\",\"haspid\":\"901\",\"lic\":\"Expiration Date: Sun Jan 31, 2027 23:59\"},"
                          "{\"fid\":\"2\",\"haspid\":\"901\",\"lic\":\"Expired\"}]";
const std::string kPage = kHead + kBody;
// The same page with its length declared, so that a page cut short is told
// by its head, whatever the sockets make of the way it was cut.
const std::string kMeasured =
    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;

struct Peer {
  const char *why;
  bool listens;
  FakeService service;
  Outcome native;
  std::optional<Outcome> wine;  // none: Wine cannot tell (it reports a reset as an orderly close)
  int status = 0;
};
void PrintTo(const Peer &p, std::ostream *os) { *os << p.why; }

FakeService with(FakeService::Mode mode, std::string response = kPage, std::size_t piece = 0, int stallMs = 0) {
  FakeService s;
  s.mode = mode;
  s.response = std::move(response);
  s.piece = piece;
  s.stallMs = stallMs;
  return s;
}

// A byte every 100 ms, well inside the wait budget, for 3 s.
FakeService drip() {
  FakeService s = with(FakeService::kServe, "HTTP/1.1 200 OK\r\n\r\n" + std::string(11, ' '), 1);
  s.pauseMs = 100;
  return s;
}

const Peer kPeers[] = {
    {"nothing listens", false, {}, Outcome::refused, Outcome::refused},
    {"reads the request, closes", true, with(FakeService::kSilent), Outcome::closed, Outcome::closed},
    {"resets before a byte", true, with(FakeService::kReset), Outcome::reset, std::nullopt},
    {"resets mid-page", true, with(FakeService::kReset, kPage, kPage.size() / 2), Outcome::reset, std::nullopt},
    {"resets mid-page, its length declared", true, with(FakeService::kReset, kMeasured, kMeasured.size() / 2),
     Outcome::reset, Outcome::truncated},
    {"closes mid-page, its length declared", true, with(FakeService::kStall, kMeasured, kMeasured.size() / 2, 50),
     Outcome::truncated, Outcome::truncated, 200},
    {"a whole page, its length declared", true, with(FakeService::kServe, kMeasured), Outcome::listed, Outcome::listed,
     200},
    {"HTTP 500", true, with(FakeService::kServe, "HTTP/1.1 500 Internal Server Error\r\n\r\n[{\"fid\":\"1\"}]"),
     Outcome::http_error, Outcome::http_error, 500},
    {"a part, then silence past the budget", true, with(FakeService::kStall, kPage, 20, 1500), Outcome::stalled,
     Outcome::stalled},
    {"holds the connection unread", true, with(FakeService::kDeaf, kPage, 0, 1000), Outcome::stalled, Outcome::stalled},
    {"a drip past the deadline", true, drip(), Outcome::timeout, Outcome::timeout},
    {"a page that never ends", true, with(FakeService::kEndless), Outcome::too_large, Outcome::too_large},
    {"a true empty page", true, with(FakeService::kServe, kHead + "[]"), Outcome::empty, Outcome::empty, 200},
    {"a whole page", true, with(FakeService::kServe), Outcome::listed, Outcome::listed, 200},
};

class RealPeer : public ::testing::TestWithParam<Peer> {};

TEST_P(RealPeer, ItsOwnOutcome) {
  const Peer &p = GetParam();
  if (underWine() && !p.wine) GTEST_SKIP() << "Wine reports a reset by the peer as an orderly close";
  kovhasp::core::ScanOptions o;
  o.stallMs = 500;
  o.deadlineMs = 1500;
  o.pageCap = 1 << 20;
  testheap::refuse(-1);
  kovhasp::core::ScanResult r;
  if (p.listens) {
    FakeLicenceManager lm(p.service);
    r = kovhasp::core::scan(o);
  } else {
    r = kovhasp::core::scan(o);
  }
  Outcome want = underWine() ? *p.wine : p.native;
  // Wine reads a reset as an orderly close only when the reset comes after
  // the bytes it has taken in; a reset it catches is still a reset.
  if (underWine() && want != p.native && r.outcome == p.native) want = p.native;
  EXPECT_STREQ(kovhasp::core::outcomeWord(r.outcome), kovhasp::core::outcomeWord(want));
  EXPECT_EQ(r.httpStatus, want == Outcome::truncated ? 200 : p.status) << "a page cut short keeps its status";
  if (want == Outcome::listed) {
    ASSERT_EQ(r.list->count, 2u);
    EXPECT_EQ(r.licence(0), "Expiration Date: Sun Jan 31, 2027 23:59");
    EXPECT_EQ(r.licence(1), "Expired");
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, RealPeer, ::testing::ValuesIn(kPeers));

}  // namespace
