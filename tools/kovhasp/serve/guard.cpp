/*
 * Puts the login check and rate limit in front of the next handler. handle() settles at once what
 * admit() can decide and queues the bcrypt for a small pool of threads, whose work() loop runs the
 * task that passes the exchange on or refuses it. submit() and work() share the queue, idle count
 * and stop flag under mutex_, which is released while a task runs.
 */
#include "serve/guard.h"

#include "serve/log.h"

namespace kovhasp::tool {

namespace {

// bcrypts at once, and logins waiting for one; past that: 503.
constexpr std::size_t kThreads = 4, kWaiting = 64;

http::Response refusal(const web::Gate::Result &r) {
  if (r.verdict == web::Gate::Verdict::limited) {
    http::Response res = http::Response::text(429, "Too Many Requests: over the rate limit of this server\n");
    res.headers.emplace_back("Retry-After", "1");
    return res;
  }
  http::Response res = http::Response::text(401, "Unauthorized: this server asks for a login\n");
  res.headers.emplace_back("WWW-Authenticate", web::Gate::challenge());
  return res;
}

}  // namespace

void Guard::handle(const std::shared_ptr<http::Exchange> &x) {
  const std::shared_ptr<const web::Site> site = live_.current();
  const http::Request &req = x->request();
  const std::string *authorization = req.header("Authorization");
  const web::Gate::Result r = site->gate->admit(authorization, req.peer);
  if (!r.log.empty()) logLine(r.log);
  if (r.verdict == web::Gate::Verdict::pass) return next_(x);
  if (r.verdict != web::Gate::Verdict::slow) return void(x->answer(refusal(r)));

  // The task holds site, so the Gate that said slow also verifies and stays alive even if live_
  // moves on to another one. A login that passes here runs next_ on the pool's thread.
  const bool queued = submit([this, x, site, authorization = *authorization] {
    const web::Gate::Result v = site->gate->verify(authorization, x->request().peer);
    if (!v.log.empty()) logLine(v.log);
    if (v.verdict == web::Gate::Verdict::pass) return next_(x);
    x->answer(refusal(v));
  });
  if (!queued) {
    http::Response busy = http::Response::text(503, "Service Unavailable: too many logins being checked at once\n");
    busy.headers.emplace_back("Retry-After", "1");
    x->answer(std::move(busy));
  }
}

std::vector<std::pair<std::string, std::string>> Guard::headers() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &h : live_.current()->config.headers)
    // The server sends nosniff on every answer already, the one value the
    // file may give it.
    if (h.first != "X-Content-Type-Options") out.push_back(h);
  return out;
}

bool Guard::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts waiting tasks only: with four running, 64 more may wait.
  if (stopping_ || queue_.size() >= kWaiting) return false;
  queue_.push_back(std::move(task));
  if (idle_ == 0 && threads_.size() < kThreads) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      // If a thread cannot be started, the task stays queued as long as another thread exists to
      // take it. With none it is withdrawn, and the caller answers 503.
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
  return true;
}

void Guard::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;  // what waits is let go by stop()
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The exchange answers 500 when its last holder lets it go.
    }
    // Lets go of the exchange now, outside the lock, instead of holding it until the next task
    // arrives.
    task = nullptr;
    lock.lock();
  }
}

void Guard::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a worker cannot miss the wake-up between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Needs no lock: the workers are joined, and submit() adds nothing once stopping_ is set. Tasks
  // still queued are dropped without running.
  queue_.clear();
}

}  // namespace kovhasp::tool
