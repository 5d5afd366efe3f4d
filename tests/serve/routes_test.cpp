// What each path answers, in process: the route table, one body shared by
// the waiters of one scan, the views kept and those refused for memory,
// and the faults a test can inject through Routes' seams (a handler that
// throws, an allocation that fails, a render that fails, a scan thread
// that does not start).
#include "serve/routes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kovhasp::tool {
namespace {

// A request answered in process: its answer is kept for the test.
class Asked final : public http::Exchange {
 public:
  explicit Asked(http::Request r) : Exchange(std::move(r)) {}
  bool answer(http::Response r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (got_) return false;
    got_ = std::move(r);
    ready_.notify_all();
    return true;
  }
  bool done() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_.has_value();
  }
  void deadline(http::Clock::time_point, std::function<http::Response()>) override {}
  // The answer, once given.
  http::Response got() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return got_.has_value(); });
    return *got_;
  }
  std::string header(const std::string &name) {
    for (const auto &h : got().headers)
      if (h.first == name) return h.second;
    return "";
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<http::Response> got_;
};

std::shared_ptr<Asked> ask(const std::string &target, const std::string &method = "GET", bool gzip = false) {
  http::Request r;
  r.method = method;
  r.target = target;
  const std::size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  r.host = "localhost";
  r.peer = "127.0.0.1";
  if (gzip) r.headers.emplace_back("Accept-Encoding", "gzip");
  r.received = http::Clock::now();
  return std::make_shared<Asked>(std::move(r));
}

// A scan that ends (failed: no licence manager) once the test lets it, so
// that the requests asked before gather on it.
class HeldScan {
 public:
  Routes::Share::ScanFunction function() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      return core::ScanResult();
    };
  }
  void waitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, released_ = false;
};

struct Fixture : testing::Test {
  Options options;
  std::shared_ptr<http::Budget> budget = std::make_shared<http::Budget>(std::size_t(256) << 20);
  HeldScan scan;

  // Asks each of `targets` on one scan, and gives their exchanges back
  // answered.
  std::vector<std::shared_ptr<Asked>> onOneScan(Routes &routes, const std::vector<std::string> &targets,
                                                bool gzip = false) {
    std::vector<std::shared_ptr<Asked>> asked;
    for (const std::string &t : targets) {
      asked.push_back(ask(t, "GET", gzip));
      routes.handle(asked.back());
      if (asked.size() == 1) scan.waitStarted();
    }
    scan.release();
    for (auto &a : asked) a->got();
    return asked;
  }
};

TEST_F(Fixture, TheRouteTable) {
  Routes routes(options, budget, scan.function());
  scan.release();
  struct Row {
    const char *target, *method;
    int status;
    const char *type;
  } rows[] = {
      {"/metrics", "GET", 200, "text/plain; version=0.0.4; charset=utf-8"},  // a failed scan is data
      {"/metrics", "HEAD", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"/api/features", "GET", 503, "application/json"},
      {"/", "GET", 503, "text/html; charset=utf-8"},
      {"/?state=ok", "GET", 503, "text/html; charset=utf-8"},
      {"/?refresh=1", "GET", 400, "text/html; charset=utf-8"},  // a wrong view costs no scan
      {"/metrics", "POST", 405, "text/plain; charset=utf-8"},
      {"/metrics/", "GET", 404, "text/plain; charset=utf-8"},
      {"/index.html", "GET", 404, "text/plain; charset=utf-8"},
  };
  for (const Row &r : rows) {
    auto a = ask(r.target, r.method);
    routes.handle(a);
    const http::Response got = a->got();
    EXPECT_EQ(got.status, r.status) << r.method << " " << r.target;
    EXPECT_EQ(got.contentType, r.type) << r.target;
    ASSERT_TRUE(got.body) << r.target;
  }
  auto m = ask("/metrics");
  routes.handle(m);
  EXPECT_NE(m->got().body->find("kovhasp_up 0"), std::string::npos);
  EXPECT_NE(m->got().body->find("kovhasp_build_info{"), std::string::npos);
  auto bad = ask("/", "PUT");
  routes.handle(bad);
  EXPECT_EQ(bad->header("Allow"), "GET, HEAD");
  auto page = ask("/");
  routes.handle(page);
  EXPECT_NE(page->header("Content-Security-Policy").find("style-src 'unsafe-inline'"), std::string::npos);
}

TEST_F(Fixture, OneBodyPerKeyAndEncodingOnOneScan) {
  Routes routes(options, budget, scan.function());
  auto asked = onOneScan(routes, {"/metrics", "/metrics", "/?state=ok", "/?state=ok", "/", "/api/features"}, true);
  EXPECT_EQ(asked[0]->got().body, asked[1]->got().body);
  EXPECT_EQ(asked[2]->got().body, asked[3]->got().body);
  EXPECT_NE(asked[2]->got().body, asked[4]->got().body);
  for (auto &a : asked) {
    EXPECT_EQ(a->header("Content-Encoding"), "gzip") << a->request().target;
    EXPECT_EQ(a->header("Vary"), "Accept-Encoding") << a->request().target;
  }
}

TEST_F(Fixture, ViewsPastTheKeptOnesAreRenderedForTheirRequestAlone) {
  Routes routes(options, budget, scan.function());
  // One view more than are kept, then the first again (let go: rendered
  // anew) and the last (kept: the same body).
  std::vector<std::string> targets;
  for (std::size_t i = 0; i <= Routes::kViewsKept; ++i) targets.push_back("/?refresh=" + std::to_string(10 + i));
  targets.push_back(targets.front());
  targets.push_back(targets[targets.size() - 2]);
  auto asked = onOneScan(routes, targets);
  for (auto &a : asked) EXPECT_EQ(a->got().status, 503) << a->request().target;  // the scan failed
  const std::size_t n = asked.size();
  EXPECT_NE(asked[0]->got().body, asked[n - 2]->got().body);
  EXPECT_EQ(asked[n - 3]->got().body, asked[n - 1]->got().body);
}

TEST_F(Fixture, ViewsPastTheirShareOfTheBudgetAreRefusedAndScrapesAreNot) {
  budget = std::make_shared<http::Budget>(4096);  // about a page: views get half of it
  Routes routes(options, budget, scan.function());
  std::vector<std::string> targets = {"/?refresh=10", "/?refresh=11", "/?refresh=12", "/metrics", "/"};
  auto asked = onOneScan(routes, targets);
  // The shared answers first, whatever was asked before them.
  EXPECT_EQ(asked[3]->got().status, 200);
  EXPECT_EQ(asked[4]->got().status, 503);  // the page of a failed scan, not memory
  EXPECT_EQ(asked[4]->got().contentType, "text/html; charset=utf-8");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i]->got().status, 503);
    EXPECT_NE(asked[i]->got().body->find("out of memory for the answer"), std::string::npos) << *asked[i]->got().body;
    EXPECT_EQ(asked[i]->header("Retry-After"), "1");
  }
  asked.clear();
  routes.stop();  // the scan thread lets go of the bodies it made once it has answered
  EXPECT_EQ(budget->used(), 0u) << "every body is given back";
}

// The seams: what each fault answers, and that the next request is
// answered as if nothing had happened.
TEST_F(Fixture, FaultsAnswerTheirRequestAlone) {
  Seams seams;
  seams.handling = [](const http::Request &r) {
    if (r.query == "fault=throw") throw std::runtime_error("the handler failed");
    if (r.query == "fault=bad_alloc") throw std::bad_alloc();
  };
  seams.rendering = [](const std::string &key) {
    if (key == "/?refresh=13") throw std::runtime_error("the render failed");
    if (key == "/?refresh=14") throw std::bad_alloc();
  };
  Routes routes(options, budget, scan.function(), seams);
  auto throws = ask("/metrics?fault=throw");
  EXPECT_THROW(routes.handle(throws), std::runtime_error);                       // the server answers it 500
  EXPECT_THROW(routes.handle(ask("/metrics?fault=bad_alloc")), std::bad_alloc);  // and this 503
  auto asked = onOneScan(routes, {"/?refresh=13", "/?refresh=14", "/?refresh=15", "/metrics"});
  EXPECT_EQ(asked[0]->got().status, 500);
  EXPECT_EQ(*asked[0]->got().body, "the answer failed\n");
  EXPECT_EQ(asked[1]->got().status, 503);
  EXPECT_EQ(asked[1]->header("Retry-After"), "1");
  EXPECT_EQ(asked[2]->got().status, 503);  // its own page: the scan failed
  EXPECT_EQ(asked[2]->got().contentType, "text/html; charset=utf-8");
  EXPECT_EQ(asked[3]->got().status, 200);
}

TEST_F(Fixture, AScanThreadThatDoesNotStartIsA503AndTheNextStarts) {
  Seams seams;
  std::atomic<int> fail{1};
  seams.failThreadStart = [&] { return fail.fetch_sub(1) > 0; };
  Routes routes(options, budget, scan.function(), seams);
  auto first = ask("/metrics");
  routes.handle(first);
  EXPECT_EQ(first->got().status, 503);
  EXPECT_EQ(*first->got().body, "no thread for the scan\n");
  EXPECT_EQ(first->header("Retry-After"), "1");
  auto asked = onOneScan(routes, {"/metrics"});
  EXPECT_EQ(asked[0]->got().status, 200);
}

}  // namespace
}  // namespace kovhasp::tool
