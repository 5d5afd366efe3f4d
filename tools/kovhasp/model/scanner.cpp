/*
 * Runs licence manager scans on a detached worker thread and lets several callers wait for one
 * result, each until its own deadline. Scanner::scan numbers a new scan in `started`; the worker
 * runs it unlocked, then publishes the result in `last` and the number in `finished`. One mutex
 * guards these fields, and one condition variable signals the changes others wait on. The free
 * functions turn a core scan into a Scan and word the reason when it holds no list.
 */
#include "model/scanner.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace kovhasp::tool {

// Shared with the worker, so a worker that outlives its Scanner still has
// somewhere to put its result.  One worker thread runs every scan, one
// after another, and is kept between them: a server scanning at every
// request starts no thread per request.
struct Scanner::State {
  explicit State(ScanFunction f) : scan(std::move(f)) {}
  const ScanFunction scan;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool running = false;
  bool worker = false;         // the worker thread exists
  bool closing = false;        // the Scanner is gone: the worker ends once idle
  std::uint64_t started = 0;   // scans started
  std::uint64_t finished = 0;  // the number of the last scan that ended
  std::size_t waiting = 0;     // callers waiting for a scan to end
  std::shared_ptr<const Scan> last;

  // The worker: runs each scan asked for, until the Scanner is gone.
  static void work(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      // `started` rises only while `running` is false, so it leads `finished` by at most one. A
      // scan already asked for still runs after `closing` is set, and the worker ends on the next
      // turn.
      state->changed.wait(lock, [&] { return state->closing || state->started > state->finished; });
      if (state->started == state->finished) {  // closing, nothing asked for
        state->worker = false;
        return;
      }
      const std::uint64_t number = state->started;
      // Unlocked while scanning, so that callers can join, give up or call busy() meanwhile.
      lock.unlock();
      std::shared_ptr<const Scan> result;
      try {
        result = std::make_shared<const Scan>(state->scan());
      } catch (...) {
        result = std::make_shared<const Scan>();  // failed
      }
      lock.lock();
      // Result and number change under one hold of the lock: a caller that sees its number reached
      // finds that scan's result, or a later one, in `last`.
      state->last = std::move(result);
      state->finished = number;
      state->running = false;
      state->changed.notify_all();
    }
  }
};

namespace {

ScanState stateOf(core::Outcome o) {
  switch (o) {
    case core::Outcome::listed: return ScanState::listed;
    case core::Outcome::refused: return ScanState::unreachable;
    case core::Outcome::no_memory: return ScanState::failed;
    default: return ScanState::empty;
  }
}

std::string seconds(double s) {
  char text[32];
  // 30.0 gives "30" and 2.5 gives "2.5": %g drops trailing zeros.
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

}  // namespace

void Scan::take(core::ScanResult r) {
  outcome = r.outcome;
  httpStatus = r.httpStatus;
  state = stateOf(r.outcome);
  // The list must leave r before r moves into texts_, so that `list` alone owns it.
  list = FeatureList(r.releaseList());
  texts_ = std::move(r);
}

Scan scanLicenceManagerWithin(double timeoutSeconds) {
  const auto begin = std::chrono::steady_clock::now();
  core::ScanOptions options;
  if (timeoutSeconds > 0) {
    // 0.0004 s is 0.4 ms and becomes 1 rather than 0; 2.5 s becomes 2500; from 2000000 s on the
    // value stays at 2000000000, which fits an int.
    const double ms = timeoutSeconds * 1000;
    options.deadlineMs = ms < 2e9 ? (ms < 1 ? 1 : static_cast<int>(ms)) : 2000000000;
  }
  Scan s;
  s.take(core::scan(options));
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  s.finishedAt = static_cast<std::int64_t>(std::time(nullptr));
  return s;
}

std::function<Scan()> licenceManagerScan(double timeoutSeconds) {
  return [timeoutSeconds] { return scanLicenceManagerWithin(timeoutSeconds); };
}

std::string whyNoList(const Scan *scan, double timeout) {
  const std::string at = "the licence manager at 127.0.0.1:1947 ";
  if (!scan) return at + "did not answer within " + seconds(timeout) + " s (--timeout)";
  switch (scan->outcome) {
    case core::Outcome::listed: break;
    case core::Outcome::empty: return at + "answered but lists no feature";
    case core::Outcome::refused: return "nothing listens on 127.0.0.1:1947: is the licence manager running?";
    case core::Outcome::closed: return at + "closed the connection before answering";
    case core::Outcome::reset: return at + "reset the connection";
    case core::Outcome::truncated: return at + "closed the connection before its page ended";
    case core::Outcome::http_error:
      if (scan->httpStatus == 0) return at + "answered, but not in HTTP";
      return at + "answered with HTTP status " + std::to_string(scan->httpStatus) + ", not 200";
    case core::Outcome::stalled: return at + "stopped sending for 10 s";
    case core::Outcome::timeout: return at + "did not answer within " + seconds(timeout) + " s (--timeout)";
    case core::Outcome::too_large:
      // The shift turns bytes into MiB: 4194304 would read 4.
      return at + "sent a page larger than " + std::to_string(core::kDefaultPageCap >> 20) + " MiB";
    case core::Outcome::no_memory: return "the scan could not run (no memory or no thread)";
  }
  return std::string();
}

Scanner::Scanner(ScanFunction scan) : state_(std::make_shared<State>(std::move(scan))) {}

Scanner::~Scanner() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
}

std::shared_ptr<const Scan> Scanner::scan(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->running) {
    const std::uint64_t number = ++state_->started;
    state_->running = true;
    if (!state_->worker) {
      try {
        // The new thread first takes the mutex held here, so it cannot look at the state before
        // this caller waits.
        std::thread(State::work, state_).detach();
        state_->worker = true;
      } catch (...) {
        state_->running = false;
        // Catching up with `started` closes the failed number, so the next call tries to start a
        // thread again.
        state_->finished = number;
        state_->last = std::make_shared<const Scan>();  // failed: no thread
        return state_->last;
      }
    }
    state_->changed.notify_all();
  }
  // The number of the scan in flight, whether this caller started it or joined it.
  const std::uint64_t awaited = state_->started;
  ++state_->waiting;
  // Wakes waitCallers, which watches `waiting` through the same condition variable.
  state_->changed.notify_all();
  // Returns the predicate's value, so a scan that has ended by the time the deadline is noticed
  // still counts.
  const bool ended = state_->changed.wait_until(lock, deadline, [&] { return state_->finished >= awaited; });
  --state_->waiting;
  state_->changed.notify_all();
  if (!ended) return nullptr;
  return state_->last;
}

bool Scanner::busy() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

bool Scanner::waitIdle(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [&] { return !state_->running; });
}

bool Scanner::waitCallers(std::size_t n, Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [&] { return state_->waiting >= n; });
}

std::uint64_t Scanner::started() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->started;
}

}  // namespace kovhasp::tool
