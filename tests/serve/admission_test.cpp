// Admission at the connection cap: one row per snapshot of the sessions,
// with the newcomer's address, whether it opens and who gives way.
#include "serve/admission.h"

#include <gtest/gtest.h>

namespace kovhasp::tool::http {
namespace {

constexpr int kNone = -1;

struct Open {
  Phase phase;
  int ageMs;  // since the phase began, or the last byte sent
  const char *peer;
  std::size_t served;
  int beganMs = -1;  // since the phase began, when earlier than ageMs
};

struct Case {
  const char *why;
  std::vector<Open> open;  // oldest first
  const char *newcomer;
  bool admit;
  int victim;  // index into open, or kNone
};

const Phase S = Phase::starting, R = Phase::reading, A = Phase::answering, W = Phase::writing, L = Phase::lingering;

// Limits below: 4 connections, a reserve of 2, stalled after 1 s.
const Case kCases[] = {
    {"below the cap", {{A, 0, "a", 0}, {W, 5000, "a", 0}}, "b", true, kNone},
    {"a stalled answer first", {{R, 9000, "a", 3}, {A, 0, "b", 0}, {W, 1500, "c", 0}, {S, 0, "d", 0}}, "e", true, 2},
    {"the answer stalled longest",
     {{W, 1200, "a", 0}, {W, 3000, "b", 0}, {W, 2000, "c", 0}, {A, 0, "d", 0}},
     "e",
     true,
     1},
    {"a slow answer is not stalled", {{W, 900, "a", 0}, {R, 10, "b", 2}, {A, 0, "c", 0}, {S, 0, "d", 0}}, "e", true, 1},
    {"the oldest kept open between requests",
     {{A, 0, "a", 0}, {L, 0, "b", 1}, {R, 0, "c", 4}, {S, 0, "d", 0}},
     "e",
     true,
     1},
    {"a greedy client's oldest not taking an answer",
     {{A, 0, "a", 0}, {W, 0, "g", 0}, {A, 0, "g", 0}, {A, 0, "g", 0}},
     "e",
     true,
     2},
    {"not greedy beside the newcomer's own",
     {{A, 0, "g", 0}, {A, 0, "g", 0}, {S, 0, "g", 0}, {A, 0, "e", 0}},
     "e",
     true,
     2},
    {"the oldest still sending its first",
     {{A, 0, "a", 0}, {S, 0, "b", 0}, {R, 0, "c", 0}, {A, 0, "d", 0}},
     "e",
     true,
     1},
    {"all busy: room kept for a new client",
     {{A, 0, "a", 0}, {W, 0, "b", 0}, {A, 0, "c", 0}, {A, 0, "d", 0}},
     "e",
     true,
     kNone},
    {"all busy: one holding two waits",
     {{A, 0, "a", 0}, {W, 0, "e", 0}, {A, 0, "e", 0}, {A, 0, "d", 0}},
     "e",
     false,
     kNone},
    {"a flood of handshakes displaces its own, not the oldest",
     {{S, 0, "h", 0}, {S, 0, "x", 0}, {S, 0, "x", 0}, {A, 0, "y", 0}},
     "z",
     true,
     1},
    {"a flood of first requests from the newcomer's address displaces its own",
     {{R, 0, "h", 0}, {A, 0, "x", 0}, {R, 0, "x", 0}, {S, 0, "x", 0}},
     "x",
     true,
     2},
    {"all writing slowly: the answer begun longest ago",
     {{W, 0, "a", 0, 3000}, {W, 0, "b", 0, 5000}, {W, 0, "e", 0, 900}, {A, 0, "e", 0}},
     "e",
     true,
     1},
    {"all busy: the reserve full",
     {{A, 0, "a", 0}, {W, 0, "b", 0}, {A, 0, "c", 0}, {A, 0, "d", 0}, {A, 0, "x", 0}, {A, 0, "y", 0}},
     "e",
     false,
     kNone},
};

class Admit : public testing::TestWithParam<Case> {};

TEST_P(Admit, Snapshot) {
  const Case &c = GetParam();
  Limits limits;
  limits.connections = 4;
  limits.reserve = 2;
  limits.stallTime = std::chrono::milliseconds(1000);
  const Clock::time_point now = Clock::now();
  std::vector<Seat> seats;
  for (const Open &o : c.open)
    seats.push_back({o.phase, now - std::chrono::milliseconds(o.ageMs), o.peer, o.served,
                     now - std::chrono::milliseconds(o.beganMs < 0 ? o.ageMs : o.beganMs), 0});
  const Admission a = admit(seats, c.newcomer, limits, now);
  EXPECT_EQ(a.admit, c.admit);
  EXPECT_EQ(a.victim ? static_cast<int>(*a.victim) : kNone, c.victim);
}

INSTANTIATE_TEST_SUITE_P(Cap, Admit, testing::ValuesIn(kCases), [](const auto &param) {
  std::string name;
  for (const char *p = param.param.why; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Under memory pressure: the stalled answers, else the slow ones begun
// longest ago until what they alone hold covers the excess.
TEST(Relieving, StalledFirstThenSlowUntilTheExcessIsCovered) {
  Limits limits;
  limits.stallTime = std::chrono::milliseconds(1000);
  const Clock::time_point now = Clock::now();
  auto ago = [&](int ms) { return now - std::chrono::milliseconds(ms); };
  auto seat = [&](Phase p, int since, int began, std::size_t alone) {
    return Seat{p, ago(since), "a", 0, ago(began), alone};
  };
  const std::vector<Seat> stalledToo = {seat(W, 5000, 5000, 10), seat(W, 999, 999, 10),   seat(R, 9000, 9000, 0),
                                        seat(A, 9000, 9000, 0),  seat(W, 1000, 1000, 10), seat(W, 0, 4000, 10)};
  EXPECT_EQ(relieving(stalledToo, 100, limits, now), (std::vector<std::size_t>{0, 4}));
  const std::vector<Seat> slowOnly = {seat(W, 0, 2000, 40), seat(W, 0, 6000, 0),  seat(W, 0, 4000, 30),
                                      seat(W, 0, 500, 90),  seat(W, 0, 3000, 50), seat(A, 0, 9000, 0)};
  // Begun longest ago first, skipping one that frees nothing: 30, then 50.
  EXPECT_EQ(relieving(slowOnly, 60, limits, now), (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(relieving(slowOnly, 1000, limits, now), (std::vector<std::size_t>{2, 4, 0}));
  EXPECT_EQ(relieving(slowOnly, 0, limits, now), (std::vector<std::size_t>{}));
}

}  // namespace
}  // namespace kovhasp::tool::http
