#include "serve/guard.h"

#include <algorithm>

namespace kovhasp::tool {

namespace {

// bcrypts at once.  One thread is kept for addresses that are not failing,
// so a client that logs in never waits for an attacker's bcrypt to end.
constexpr std::size_t kThreads = 4, kFailingThreads = kThreads - 1;
// Checks one address may have queued or running at once (kRunning of them
// running); fewer once it keeps failing.  Past that, 429.
constexpr std::size_t kPerClient = 8, kPerFailingClient = 2, kRunning = 2;
// Checks queued from every address together; past that, 503.
constexpr std::size_t kQueued = 256;
// An address keeps failing after this many refused logins in a row, for
// this long after the last; a login that passes clears it.
constexpr unsigned kFailures = 2;
constexpr auto kFailingFor = std::chrono::minutes(5);
// A refusal before any bcrypt for an address that keeps failing (too many
// checks queued) is answered this late: it then costs the attacker a
// connection's wait, and the server a timer.
constexpr auto kSlowRefusal = std::chrono::seconds(1);
// Addresses remembered; past it, those with nothing queued or running are
// forgotten (failures included).
constexpr std::size_t kClients = 4096;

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

http::Response busy(int status, const char *why) {
  http::Response res = http::Response::text(status, why);
  res.headers.emplace_back("Retry-After", "1");
  return res;
}

}  // namespace

bool Guard::failing(const Client &c, Clock::time_point now) {
  return c.failures >= kFailures && now - c.failed < kFailingFor;
}

void Guard::handle(const std::shared_ptr<http::Exchange> &x) {
  const std::shared_ptr<const web::Site> site = live_.current();
  const http::Request &req = x->request();
  const std::string *authorization = req.header("Authorization");
  const web::Gate::Result r = site->gate->admit(authorization);
  if (!r.why.empty()) refused(req.peer, r.why, true);
  if (r.verdict == web::Gate::Verdict::pass) return next_(x);
  if (r.verdict != web::Gate::Verdict::slow) return void(x->answer(refusal(r)));

  bool tooMany = false;
  const auto now = Clock::now();
  if (enqueue(x, site, *authorization, now, &tooMany)) return;
  if (!tooMany) return void(x->answer(busy(503, "Service Unavailable: too many logins being checked at once\n")));
  // Answered late, by the I/O thread's timer; held here until then.
  x->deadline(now + kSlowRefusal,
              [] { return busy(429, "Too Many Requests: too many logins being checked for this address\n"); });
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(std::remove_if(held_.begin(), held_.end(), [](const auto &h) { return h->done(); }), held_.end());
  held_.push_back(x);
}

bool Guard::enqueue(const std::shared_ptr<http::Exchange> &x, const std::shared_ptr<const web::Site> &site,
                    const std::string &authorization, Clock::time_point now, bool *tooMany) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  Key key(site.get(), authorization);
  if (const auto f = flights_.find(key); f != flights_.end()) {
    f->second->waiting.push_back(x);
    return true;
  }
  const std::string &peer = x->request().peer;
  if (clients_.size() >= kClients && !clients_.count(peer))
    for (auto it = clients_.begin(); it != clients_.end();)
      it = it->second.queued.empty() && it->second.running == 0 ? clients_.erase(it) : std::next(it);
  Client &c = clients_[peer];
  if (c.queued.size() + c.running >= (failing(c, now) ? kPerFailingClient : kPerClient)) {
    *tooMany = true;
    return false;
  }
  if (queued_ >= kQueued) return false;
  auto flight = std::make_shared<Flight>();
  flight->site = site;
  flight->authorization = authorization;
  flight->owner = peer;
  flight->waiting.push_back(x);
  if (c.queued.empty()) turns_.push_back(peer);
  c.queued.push_back(flight);
  ++queued_;
  flights_.emplace(std::move(key), std::move(flight));
  if (idle_ == 0 && threads_.size() < kThreads) startThread();
  if (threads_.empty()) {
    // No thread to run it: take it back.
    flights_.erase(Key(site.get(), authorization));
    c.queued.pop_back();
    --queued_;
    if (c.queued.empty()) turns_.erase(std::find(turns_.begin(), turns_.end(), peer));
    return false;
  }
  lock.unlock();
  ready_.notify_all();
  return true;
}

void Guard::startThread() {
  try {
    threads_.emplace_back([this] { work(); });
  } catch (...) {
    // Fewer threads, then; none at all refuses the check.
  }
}

std::shared_ptr<Guard::Flight> Guard::pick(Clock::time_point now) {
  // The first address in turn that may run one more, not failing; else
  // the first failing one, while threads are left for the others.
  auto chosen = turns_.end();
  for (auto it = turns_.begin(); it != turns_.end(); ++it) {
    const Client &c = clients_[*it];
    if (c.running >= kRunning) continue;
    if (!failing(c, now)) {
      chosen = it;
      break;
    }
    if (chosen == turns_.end() && failingRunning_ < kFailingThreads) chosen = it;
  }
  if (chosen == turns_.end()) return nullptr;
  const std::string peer = *chosen;
  turns_.erase(chosen);
  Client &c = clients_[peer];
  std::shared_ptr<Flight> f = std::move(c.queued.front());
  c.queued.pop_front();
  --queued_;
  ++c.running;
  if (failing(c, now)) ++failingRunning_;
  if (!c.queued.empty()) turns_.push_back(peer);  // to the back of the line
  return f;
}

void Guard::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;  // what waits is let go by stop()
    if (!unsaid_.empty()) {
      std::vector<std::string> lines;
      lines.swap(unsaid_);
      lock.unlock();
      for (const std::string &l : lines) logEvent(LogEvent::loginRefused, l);
      lock.lock();
      continue;
    }
    const auto now = Clock::now();
    std::shared_ptr<Flight> f = pick(now);
    if (!f) {
      ++idle_;
      ready_.wait_for(lock, std::chrono::seconds(1));
      --idle_;
      held_.erase(std::remove_if(held_.begin(), held_.end(), [](const auto &h) { return h->done(); }), held_.end());
      lock.unlock();
      sayDue(false);
      lock.lock();
      continue;
    }
    const bool wasFailing = failing(clients_[f->owner], now);
    lock.unlock();
    web::Gate::Result r;
    try {
      r = f->site->gate->verify(f->authorization);
    } catch (...) {
      r.verdict = web::Gate::Verdict::unauthorized;  // no memory for the check
    }
    lock.lock();
    Client &c = clients_[f->owner];
    --c.running;
    if (wasFailing) --failingRunning_;
    flights_.erase(Key(f->site.get(), f->authorization));
    lock.unlock();
    ready_.notify_all();  // the owner may run its next
    finish(f, r);
    f = nullptr;
    lock.lock();
  }
}

void Guard::finish(const std::shared_ptr<Flight> &f, const web::Gate::Result &r) {
  const bool pass = r.verdict == web::Gate::Verdict::pass;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (const auto &x : f->waiting) {
      Client &c = clients_[x->request().peer];
      c.failures = pass ? 0 : c.failures + 1;
      if (!pass) c.failed = now;
    }
  }
  for (const auto &x : f->waiting) {
    if (pass) {
      try {
        next_(x);
      } catch (...) {
        // The exchange answers 500 when its last holder lets it go.
      }
      continue;
    }
    if (!r.why.empty()) refused(x->request().peer, r.why, false);
    x->answer(refusal(r));
  }
}

void Guard::refused(const std::string &peer, const std::string &why, bool io) {
  const std::string line = folder_.note(peer, why, Clock::now());
  if (!line.empty() && !io) logEvent(LogEvent::loginRefused, line);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!line.empty() && io) unsaid_.push_back(line);
  // A thread to say it, and the folded count when the minute ends.
  if (threads_.empty() && !stopping_) startThread();
  if (threads_.empty() && !unsaid_.empty()) {
    // No thread to be had: said here rather than lost.
    std::vector<std::string> lines = std::move(unsaid_);
    unsaid_.clear();
    lock.unlock();
    for (const std::string &l : lines) logEvent(LogEvent::loginRefused, l);
    return;
  }
  lock.unlock();
  if (io && !line.empty()) ready_.notify_all();
}

void Guard::sayDue(bool all) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(unsaid_);
  }
  for (const std::string &line : lines) logEvent(LogEvent::loginRefused, line);
  for (const std::string &line : folder_.due(Clock::now(), all)) logEvent(LogEvent::loginRefused, line);
}

std::vector<std::pair<std::string, std::string>> Guard::headers() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &h : live_.current()->config.headers)
    // The server sends nosniff on every answer already, the one value the
    // file may give it.
    if (h.first != "X-Content-Type-Options") out.push_back(h);
  return out;
}

void Guard::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread &t : threads_)
    if (t.joinable()) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
    held_.clear();
    flights_.clear();
    clients_.clear();
    turns_.clear();
    queued_ = 0;
  }
  sayDue(true);
}

}  // namespace kovhasp::tool
