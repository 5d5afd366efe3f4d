// The scan share: waiters share the scan in flight, a scan given up on is
// joined and not started again, a failing scan or thread start is told,
// and stop() lets every waiter go.  The scan thread starts through the
// seam, joinable, so each test ends every thread it started.  Runs under
// ThreadSanitizer in the tsan preset.
#include "model/share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;
using namespace std::chrono_literals;

using Share = ScanShare<int>;

core::ScanResult endedWith(core::Outcome o) {
  core::ScanResult r;
  r.outcome = o;
  return r;
}

// The fixture's scan: holds until the gate opens (when `gated`), counts
// the scans and tells overlaps.  Its waiters are numbers; each ended scan
// is recorded with the numbers it was handed.
class ShareTest : public ::testing::Test {
 protected:
  struct Batch {
    core::Outcome outcome;
    std::vector<int> waiters;
  };

  ~ShareTest() override {
    if (share_) share_->stop();
    open();
    for (std::thread &t : threads_) t.join();
  }

  Share &share(core::Outcome outcome = core::Outcome::empty, bool gated = true) {
    share_ = std::make_unique<Share>(
        [this, outcome, gated] {
          std::unique_lock<std::mutex> lock(m_);
          if (running_++) ++overlaps_;
          ++entered_;
          cv_.notify_all();
          cv_.wait(lock, [&] { return open_ || !gated; });
          --running_;
          return endedWith(outcome);
        },
        [this](core::ScanResult &&r, double seconds, std::vector<int> &waiters) {
          EXPECT_GE(seconds, 0);
          std::lock_guard<std::mutex> lock(m_);
          batches_.push_back({r.outcome, waiters});
          cv_.notify_all();
        },
        [this](std::function<void()> body) {
          std::lock_guard<std::mutex> lock(m_);
          if (failStarts_ > 0) {
            --failStarts_;
            return false;
          }
          threads_.emplace_back(std::move(body));
          return true;
        });
    return *share_;
  }

  bool add(int id) { return share_->wait(id); }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void awaitEntered(int n) {
    std::unique_lock<std::mutex> lock(m_);
    ASSERT_TRUE(cv_.wait_for(lock, 60s, [&] { return entered_ >= n; }));
  }
  std::vector<Batch> awaitBatches(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    EXPECT_TRUE(cv_.wait_for(lock, 60s, [&] { return batches_.size() >= n; }));
    return batches_;
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0, running_ = 0, overlaps_ = 0, failStarts_ = 0;
  std::vector<Batch> batches_;
  std::vector<std::thread> threads_;
  std::unique_ptr<Share> share_;
};

TEST_F(ShareTest, WaitersThatComeDuringAScanAreHandedIt) {
  share(core::Outcome::listed);
  ASSERT_TRUE(add(1));
  awaitEntered(1);
  // 2 to 4 come while the scan runs: they join it.
  for (int id = 2; id <= 4; ++id) ASSERT_TRUE(add(id));
  open();
  auto got = awaitBatches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].waiters, std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(got[0].outcome, core::Outcome::listed);
  EXPECT_EQ(share_->started(), 1u);
  // One that comes after it has ended starts the next, on the same thread.
  ASSERT_TRUE(add(5));
  got = awaitBatches(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].waiters, std::vector<int>({5}));
  EXPECT_EQ(share_->started(), 2u);
  EXPECT_EQ(overlaps_, 0);
  EXPECT_EQ(threads_.size(), 1u);
}

TEST_F(ShareTest, WaitersThatComeTogetherShareOneScan) {
  share(core::Outcome::empty);
  std::vector<std::thread> callers;
  // Each caller adds itself; none blocks, whether the scan has begun or not.
  for (int id = 1; id <= 8; ++id) callers.emplace_back([this, id] { EXPECT_TRUE(add(id)); });
  for (std::thread &t : callers) t.join();
  open();
  // The scan hands its waiters over once it has ended: all eight.
  const auto got = awaitBatches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].waiters.size(), 8u);
  EXPECT_EQ(share_->started(), 1u);
}

TEST_F(ShareTest, AFailingScanIsToldAsNoMemory) {
  share_ = std::make_unique<Share>([]() -> core::ScanResult { throw std::runtime_error("no memory"); },
                                   [this](core::ScanResult &&r, double, std::vector<int> &waiters) {
                                     EXPECT_FALSE(r.list);
                                     std::lock_guard<std::mutex> lock(m_);
                                     batches_.push_back({r.outcome, waiters});
                                     cv_.notify_all();
                                   },
                                   [this](std::function<void()> body) {
                                     threads_.emplace_back(std::move(body));
                                     return true;
                                   });
  ASSERT_TRUE(add(7));
  const auto got = awaitBatches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, core::Outcome::no_memory);
  EXPECT_EQ(got[0].waiters, std::vector<int>({7}));
}

TEST_F(ShareTest, AThreadThatCannotStartRefusesTheWaiterUntilOneCan) {
  failStarts_ = 2;
  share(core::Outcome::empty, false);
  int w = 5;
  EXPECT_FALSE(share_->wait(w));
  EXPECT_EQ(w, 5);  // untouched: the caller answers it
  EXPECT_FALSE(add(6));
  EXPECT_EQ(share_->started(), 0u);
  EXPECT_TRUE(add(8));  // the next start succeeds
  const auto got = awaitBatches(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].waiters, std::vector<int>({8}));
}

TEST_F(ShareTest, StopDropsTheWaitersOfTheScanInFlightAndRefusesNewOnes) {
  share(core::Outcome::listed);
  ASSERT_TRUE(add(1));
  awaitEntered(1);
  share_->stop();
  EXPECT_FALSE(add(2));
  open();  // the scan ends, unheard
  for (std::thread &t : threads_) t.join();
  threads_.clear();
  EXPECT_TRUE(batches_.empty());
}

TEST_F(ShareTest, StopWaitsForTheAnswersBeingMade) {
  std::atomic<bool> answering{false}, answered{false};
  share_ = std::make_unique<Share>([] { return endedWith(core::Outcome::empty); },
                                   [&](core::ScanResult &&, double, std::vector<int> &) {
                                     answering = true;
                                     std::this_thread::sleep_for(50ms);
                                     answered = true;
                                   },
                                   [this](std::function<void()> body) {
                                     threads_.emplace_back(std::move(body));
                                     return true;
                                   });
  ASSERT_TRUE(add(1));
  while (!answering) std::this_thread::yield();
  share_->stop();
  EXPECT_TRUE(answered);
}

TEST_F(ShareTest, ManyWaitersManyRoundsNoOverlap) {
  share(core::Outcome::empty, false);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([this, i] {
      for (int round = 0; round < 50; ++round) EXPECT_TRUE(add(i * 100 + round));
    });
  for (std::thread &t : callers) t.join();
  std::size_t handed = 0;
  std::vector<Batch> got;
  while (handed < 400) {
    got = awaitBatches(got.size() + 1);
    handed = 0;
    for (const Batch &b : got) handed += b.waiters.size();
  }
  EXPECT_EQ(handed, 400u);
  EXPECT_EQ(overlaps_, 0);
  EXPECT_EQ(share_->started(), got.size());
  EXPECT_LT(got.size(), 400u);
}

}  // namespace
