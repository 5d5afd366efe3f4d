// One scan of the licence manager at a time, shared by every waiter that
// comes while it runs.  A waiter that arrives while a scan is in flight
// waits for that scan; one that arrives when none is starts the next.  The
// core's scan has its own deadline and runs on a thread of its own, kept
// between scans: a scan its waiters gave up on runs to that deadline, later
// waiters join it, and the next starts only after it.  No thread blocks for
// a waiter: a waiter is data (serve's are requests), handed to `scanned`
// on the scan thread once the scan has ended.  Safe from any thread.
#ifndef KOVHASP_TOOL_MODEL_SHARE_H
#define KOVHASP_TOOL_MODEL_SHARE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/scan_core.h"

namespace kovhasp::tool {

// The core's scan with the tool's reading rule and `seconds` overall (0:
// no deadline; the least is 1 ms).
core::ScanResult scanWithin(double seconds);

// Starts `body` on a thread of its own, detached; false when no thread
// could start.
bool startDetached(std::function<void()> body);

template <class Waiter>
class ScanShare {
 public:
  using ScanFunction = std::function<core::ScanResult()>;
  // On the scan thread, once a scan has ended: its result, its time in
  // seconds, and the waiters that waited for it.  Whatever it throws drops
  // the waiters that remain.
  using Scanned = std::function<void(core::ScanResult &&, double seconds, std::vector<Waiter> &)>;
  // Starts the scan thread's body; false when it could not.
  using StartThread = std::function<bool(std::function<void()>)>;

  ScanShare(ScanFunction scan, Scanned scanned, StartThread start = startDetached)
      : state_(std::make_shared<State>(std::move(scan), std::move(scanned))), start_(std::move(start)) {}
  ~ScanShare() { stop(); }
  ScanShare(const ScanShare &) = delete;
  ScanShare &operator=(const ScanShare &) = delete;

  // Adds w to the scan in flight, or starts one.  False, w untouched, when
  // the scan thread could not start or the share has stopped.
  bool wait(Waiter &w) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return false;
    if (!state_->thread) {
      std::shared_ptr<State> s = state_;
      try {
        if (!start_([s] { State::work(s); })) return false;
      } catch (...) {
        return false;
      }
      state_->thread = true;
    }
    state_->waiting.push_back(std::move(w));
    state_->asked.store(true, std::memory_order_release);
    state_->changed.notify_all();
    return true;
  }

  // Drops every waiter and waits until answers being made have been given;
  // a scan in flight ends on its own thread, unheard, at its deadline.
  // From then on wait() refuses.
  void stop() {
    std::vector<Waiter> dropped;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->waiting);
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->answering; });
  }

  // Scans started so far.
  std::uint64_t started() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
  }

 private:
  // Shared with the scan thread, which may outlive the ScanShare.
  struct State {
    State(ScanFunction s, Scanned d) : scan(std::move(s)), scanned(std::move(d)) {}
    const ScanFunction scan;
    const Scanned scanned;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Waiter> waiting;  // for the scan in flight, or the next
    bool thread = false;          // the scan thread exists
    bool answering = false;       // it hands a scan that ended to its waiters
    bool stopped = false;
    std::uint64_t started = 0;
    std::atomic<bool> asked{false};  // a waiter came since the scan thread last looked

    static void work(const std::shared_ptr<State> &s) {
      std::unique_lock<std::mutex> lock(s->mutex);
      for (;;) {
        if (s->waiting.empty() && !s->stopped) {
          // A scraper's next request often comes within a millisecond of
          // the answer: look for it awhile before sleeping, which would
          // cost a wake-up on the way to every scan.
          lock.unlock();
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
          while (!s->asked.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
          lock.lock();
        }
        s->changed.wait(lock, [&] { return s->stopped || !s->waiting.empty(); });
        s->asked.store(false, std::memory_order_relaxed);
        if (s->stopped) break;
        ++s->started;
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        core::ScanResult result;  // no_memory, should the scan throw
        try {
          result = s->scan();
        } catch (...) {
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        lock.lock();
        if (s->stopped) break;
        std::vector<Waiter> mine;
        mine.swap(s->waiting);
        s->answering = true;
        lock.unlock();
        try {
          s->scanned(std::move(result), seconds, mine);
        } catch (...) {
        }
        mine.clear();
        lock.lock();
        s->answering = false;
        s->changed.notify_all();
      }
      s->thread = false;
      s->changed.notify_all();
    }
  };

  std::shared_ptr<State> state_;
  const StartThread start_;
};

}  // namespace kovhasp::tool

#endif
