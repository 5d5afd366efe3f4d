#include "serve/shared.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kovhasp::tool {

namespace {

http::Response failed(std::exception_ptr e) {
  int status = 500;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc &) {
    status = 503;
  } catch (...) {
  }
  http::Response r =
      http::Response::text(status, status == 503 ? "out of memory for the answer\n" : "the answer failed\n");
  if (status == 503) r.headers.emplace_back("Retry-After", "1");
  return r;
}

}  // namespace

// Shared with the scan thread, which may outlive the ScanShare.
struct ScanShare::State {
  State(ScanFunction s, Scanned d, FailThreadStart f)
      : scan(std::move(s)), scanned(std::move(d)), failStart(std::move(f)) {}
  const ScanFunction scan;
  const Scanned scanned;
  const FailThreadStart failStart;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Waiter> waiting;  // for the scan in flight, or the next
  bool thread = false;          // the scan thread exists
  bool scanning = false;        // it scans for `waiting`
  bool answering = false;       // it is answering the waiters of a scan that ended
  bool stopped = false;
  std::uint64_t started = 0;
  std::atomic<bool> asked{false};  // a waiter came since the scan thread last looked

  static void work(std::shared_ptr<State> s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
      if (s->waiting.empty() && !s->stopped) {
        // A scraper's next request often comes within a millisecond of the
        // answer: look for it awhile before sleeping, which would cost a
        // wake-up on the way to every scan.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
        while (!s->asked.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        lock.lock();
      }
      s->changed.wait(lock, [&] { return s->stopped || !s->waiting.empty(); });
      s->asked.store(false, std::memory_order_relaxed);
      if (s->stopped) break;
      s->scanning = true;
      ++s->started;
      lock.unlock();
      std::shared_ptr<const Scan> result;
      try {
        result = std::make_shared<const Scan>(s->scan());
      } catch (...) {
        try {
          result = std::make_shared<const Scan>();  // failed
        } catch (...) {
        }
      }
      lock.lock();
      s->scanning = false;
      if (s->stopped) break;
      std::vector<Waiter> mine;
      mine.swap(s->waiting);
      s->answering = true;
      lock.unlock();
      try {
        s->scanned(result, mine);
      } catch (...) {
        const http::Response r = failed(std::current_exception());
        for (Waiter &w : mine)
          if (w.exchange) w.exchange->answer(r);
      }
      mine.clear();  // an exchange left unanswered answers 500 as it goes
      lock.lock();
      s->answering = false;
      s->changed.notify_all();
    }
    s->thread = false;
    s->changed.notify_all();
  }
};

ScanShare::ScanShare(ScanFunction scan, Scanned scanned, FailThreadStart fail)
    : state_(std::make_shared<State>(std::move(scan), std::move(scanned), std::move(fail))) {}

ScanShare::~ScanShare() { stop(); }

bool ScanShare::wait(Waiter &w) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stopped) return false;
  if (!state_->thread) {
    try {
      if (state_->failStart && state_->failStart())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      std::thread(State::work, state_).detach();
      state_->thread = true;
    } catch (...) {
      return false;
    }
  }
  state_->waiting.push_back(std::move(w));
  state_->asked.store(true, std::memory_order_release);
  state_->changed.notify_all();
  return true;
}

void ScanShare::stop() {
  std::vector<Waiter> dropped;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->waiting);
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->answering; });
  }
}

std::uint64_t ScanShare::started() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->started;
}

}  // namespace kovhasp::tool
