// The scanner: callers share the scan in flight, give up at their own
// deadlines, and a scan they gave up on is joined, not started again.
// Runs under ThreadSanitizer in the tsan preset.
#include "model/scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace kovhasp::tool;
using namespace std::chrono_literals;

// A scan that holds until the test opens the gate, then reports `state`.
class Gate {
 public:
  Scanner::ScanFunction function(ScanState state) {
    return [this, state] {
      std::unique_lock<std::mutex> lock(m_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      Scan s;
      s.state = state;
      s.seconds = 0.5;
      return s;
    };
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = false;
  }
  int entered() {
    std::lock_guard<std::mutex> lock(m_);
    return entered_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
};

Scanner::Clock::time_point in(Scanner::Clock::duration d) { return Scanner::Clock::now() + d; }

TEST(Scanner, CallersShareTheScanInFlight) {
  Gate gate;
  Scanner scanner(gate.function(ScanState::empty));
  std::vector<std::shared_ptr<const Scan>> got(8);
  std::vector<std::thread> callers;
  for (auto &slot : got) callers.emplace_back([&] { slot = scanner.scan(in(60s)); });
  // Every caller has arrived while the scan runs.
  ASSERT_TRUE(scanner.waitCallers(got.size(), in(60s)));
  EXPECT_EQ(scanner.started(), 1u);
  gate.open();
  for (std::thread &t : callers) t.join();
  EXPECT_EQ(scanner.started(), 1u);
  EXPECT_EQ(gate.entered(), 1);
  for (const auto &s : got) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s, got[0]);
    EXPECT_EQ(s->state, ScanState::empty);
  }
  // Once it has ended, the next caller gets a new scan.
  const auto next = scanner.scan(in(60s));
  ASSERT_TRUE(next);
  EXPECT_NE(next, got[0]);
  EXPECT_EQ(scanner.started(), 2u);
  EXPECT_TRUE(scanner.waitIdle(in(60s)));
}

TEST(Scanner, AScanGivenUpOnIsJoinedNotRestarted) {
  Gate gate;
  Scanner scanner(gate.function(ScanState::unreachable));
  const auto before = Scanner::Clock::now();
  EXPECT_FALSE(scanner.scan(in(50ms)));  // the deadline comes first
  EXPECT_GE(Scanner::Clock::now() - before, 50ms);
  EXPECT_TRUE(scanner.busy());
  EXPECT_FALSE(scanner.scan(in(20ms)));  // still the same scan
  EXPECT_EQ(scanner.started(), 1u);

  std::shared_ptr<const Scan> late;
  std::thread caller([&] { late = scanner.scan(in(60s)); });
  ASSERT_TRUE(scanner.waitCallers(1, in(60s)));
  gate.open();
  caller.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->state, ScanState::unreachable);
  EXPECT_EQ(scanner.started(), 1u);
  EXPECT_EQ(gate.entered(), 1);
  EXPECT_TRUE(scanner.waitIdle(in(60s)));
  EXPECT_FALSE(scanner.busy());
}

TEST(Scanner, AFailingScanIsReportedAsFailed) {
  Scanner scanner([]() -> Scan { throw std::runtime_error("no memory"); });
  const auto s = scanner.scan(in(60s));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, ScanState::failed);
  EXPECT_FALSE(s->list);
  EXPECT_TRUE(scanner.waitIdle(in(60s)));
}

TEST(Scanner, ManyCallersManyRoundsNoOverlap) {
  // Callers with short and long deadlines arrive in waves; scans never
  // overlap, and every caller that waited long enough gets a result.
  std::atomic<int> running{0}, overlaps{0};
  Scanner scanner([&] {
    if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(5ms);
    running.fetch_sub(1);
    Scan s;
    s.state = ScanState::empty;
    return s;
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (i % 4 == 0) {
          scanner.scan(in(1ms));  // gives up, mostly
        } else if (scanner.scan(in(60s))) {
          answered.fetch_add(1);
        }
      }
    });
  for (std::thread &t : callers) t.join();
  EXPECT_TRUE(scanner.waitIdle(in(60s)));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(answered.load(), 12 * 20);
  EXPECT_LT(scanner.started(), 16u * 20u);
}

}  // namespace
