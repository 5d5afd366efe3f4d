// kovhasp serve as Prometheus meets it: one /metrics scrape over the
// loopback against the scan alone, on the same emulator; and scrape times
// with 50 scrapers at once.  The tool comes from KOVHASP_TOOL; runs inside
// the private network namespace of tests/isolate (scripts/bench sees to it).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "page.h"
#include "service.h"
#include "timed.h"
#include "timed_scans.h"

extern char **environ;

namespace {

using bench::Page;
using bench::Service;

constexpr const char *kMetrics = "http://127.0.0.1:9947/metrics";

// `kovhasp serve` in a process of its own, for as long as the object lives.
class Serve {
 public:
  Serve() {
    const char *tool = std::getenv("KOVHASP_TOOL");
    if (!tool) {
      std::fprintf(stderr, "serve_bench: set KOVHASP_TOOL to the kovhasp program\n");
      std::exit(2);
    }
    char *argv[] = {const_cast<char *>(tool), const_cast<char *>("serve"), nullptr};
    if (posix_spawn(&pid_, tool, nullptr, nullptr, argv, environ) != 0) {
      std::perror("serve_bench: kovhasp serve");
      std::exit(2);
    }
    Client c;
    for (int i = 0; i < 500 && !c.get(nullptr); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Serve() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // One kept connection, as Prometheus keeps one per target.
  class Client {
   public:
    explicit Client(const char *url = kMetrics) : curl_(curl_easy_init(), curl_easy_cleanup) {
      curl_easy_setopt(curl_.get(), CURLOPT_URL, url);
      curl_easy_setopt(curl_.get(), CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, append);
      curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
    }
    // The body of one scrape into *body (or dropped), or false.
    bool get(std::string *body) {
      body_.clear();
      long status = 0;
      if (curl_easy_perform(curl_.get()) != CURLE_OK) return false;
      curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (body) body->swap(body_);
      return status == 200;
    }

   private:
    static std::size_t append(char *data, std::size_t size, std::size_t n, void *to) {
      static_cast<std::string *>(to)->append(data, size * n);
      return size * n;
    }
    std::unique_ptr<CURL, void (*)(CURL *)> curl_;
    std::string body_;
  };

 private:
  pid_t pid_ = 0;
};

// Whether a scrape reports the service up and one info series per feature.
bool scrapeIsRight(const std::string &body, const Page &page) {
  if (body.find("\nkovhasp_up 1\n") == std::string::npos) return false;
  std::uint64_t infos = 0;
  for (std::size_t at = body.find("\nkovhasp_feature_info{"); at != std::string::npos;
       at = body.find("\nkovhasp_feature_info{", at + 1))
    ++infos;
  return infos == page.digest.objects;
}

void BM_ServeScan(benchmark::State &state) {
  bench::timedScans(state, bench::cachedPage(static_cast<int>(state.range(0))));
}

void BM_ServeScrape(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  Serve serve;
  Serve::Client client;
  std::string body;
  bench::timed(state, page.bytes(), [&] { return client.get(&body) && scrapeIsRight(body, page); });
}

#define SIZES Arg(100)->Arg(10000)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_ServeScan)->SIZES;
BENCHMARK(BM_ServeScrape)->SIZES;

// The inventory page (/) against /api/features on the same page of 40,000
// features: page_ms_40000 beside api_ms_40000.  The page is right when it
// counts every feature, shows the summary and stays within 1 MB.
std::size_t occurrences(const std::string &s, const char *what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

void BM_ServePage(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  Serve serve;
  Serve::Client client("http://127.0.0.1:9947/");
  std::string body;
  const std::string lists = "This machine lists 40,000 features";
  bench::timed(state, page.bytes(), [&] {
    return client.get(&body) && body.size() <= (1u << 20) && body.find("<p id=\"summary\">") != std::string::npos &&
           body.find(lists) != std::string::npos;
  });
  state.counters["page_bytes"] = static_cast<double>(body.size());
}

void BM_ServeApi(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  Serve serve;
  Serve::Client client("http://127.0.0.1:9947/api/features");
  std::string body;
  bench::timed(state, page.bytes(),
               [&] { return client.get(&body) && occurrences(body, "{\"key\":") == page.digest.objects; });
}
BENCHMARK(BM_ServePage)->Arg(40000)->ArgName("features")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServeApi)->Arg(40000)->ArgName("features")->Unit(benchmark::kMillisecond)->UseRealTime();

// 50 scrapers at once, each with its own connection, 20 scrapes each: the
// times of all 1,000, as percentiles.
void BM_ServeConcurrent(benchmark::State &state) {
  const Page &page = bench::cachedPage(100);
  Service service(page);
  Serve serve;
  constexpr int kScrapers = 50, kEach = 20;
  std::vector<double> ms;
  bool right = true;
  for (auto _ : state) {
    std::vector<std::vector<double>> times(kScrapers);
    std::vector<char> ok(kScrapers, 1);
    std::vector<std::thread> scrapers;
    for (int t = 0; t < kScrapers; ++t)
      scrapers.emplace_back([&, t] {
        Serve::Client client;
        std::string body;
        for (int i = 0; i < kEach; ++i) {
          const auto start = std::chrono::steady_clock::now();
          const bool got = client.get(&body);
          times[t].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          if (!got || !scrapeIsRight(body, page)) ok[t] = 0;
        }
      });
    for (std::thread &s : scrapers) s.join();
    for (int t = 0; t < kScrapers; ++t) {
      ms.insert(ms.end(), times[t].begin(), times[t].end());
      right = right && ok[t];
    }
  }
  if (!right) {
    state.SkipWithError("wrong result");
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["scrapes"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_ServeConcurrent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
