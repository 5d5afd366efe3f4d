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
#include "serve/gzip.h"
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
    // With gzip, asking for it as Prometheus does and inflating what comes.
    explicit Client(const char *url = kMetrics, bool gzip = false) : curl_(curl_easy_init(), curl_easy_cleanup) {
      curl_easy_setopt(curl_.get(), CURLOPT_URL, url);
      curl_easy_setopt(curl_.get(), CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, append);
      curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
      if (gzip) curl_easy_setopt(curl_.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    // The body of one scrape into *body (or dropped); whether its status
    // was `want`.
    bool get(std::string *body, long want = 200) {
      body_.clear();
      long status = 0;
      if (curl_easy_perform(curl_.get()) != CURLE_OK) return false;
      curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (body) body->swap(body_);
      return status == want;
    }
    // Bytes of the last answer's body as sent (compressed, if it was).
    double sent() const {
      curl_off_t n = 0;
      curl_easy_getinfo(curl_.get(), CURLINFO_SIZE_DOWNLOAD_T, &n);
      return static_cast<double>(n);
    }

   private:
    static std::size_t append(char *data, std::size_t size, std::size_t n, void *to) {
      static_cast<std::string *>(to)->append(data, size * n);
      return size * n;
    }
    std::unique_ptr<CURL, void (*)(CURL *)> curl_;
    std::string body_;
  };

  // Resident size in MB, from /proc.
  double residentMb() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
    std::FILE *f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024;
  }

 private:
  pid_t pid_ = 0;
};

// The node exporter serving the same series from a textfile, which the tool
// writes from the same service: the peer /metrics is measured against.
class NodeExporter {
 public:
  NodeExporter() {
    const char *tool = std::getenv("KOVHASP_TOOL");
    dir_ = "/tmp/kovhasp-bench-textfile-" + std::to_string(getpid());
    const std::string mk =
        "mkdir -p " + dir_ + " && " + tool + " features --format prometheus --output " + dir_ + "/kovhasp.prom";
    if (std::system(mk.c_str()) != 0) std::fprintf(stderr, "serve_bench: the textfile was not written\n");
    const std::string textfiles = "--collector.textfile.directory=" + dir_;
    char *argv[] = {const_cast<char *>("prometheus-node-exporter"),
                    const_cast<char *>("--collector.disable-defaults"),
                    const_cast<char *>("--collector.textfile"),
                    const_cast<char *>(textfiles.c_str()),
                    const_cast<char *>("--web.disable-exporter-metrics"),
                    const_cast<char *>("--web.listen-address=127.0.0.1:9100"),
                    const_cast<char *>("--log.level=warn"),
                    nullptr};
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
      std::perror("serve_bench: prometheus-node-exporter");
      std::exit(2);
    }
    Serve::Client c(kNode);
    for (int i = 0; i < 500 && !c.get(nullptr); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~NodeExporter() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (std::system(("rm -rf " + dir_).c_str()) != 0) std::fprintf(stderr, "serve_bench: %s stays\n", dir_.c_str());
  }
  static constexpr const char *kNode = "http://127.0.0.1:9100/metrics";

 private:
  pid_t pid_ = 0;
  std::string dir_;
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

// The floor of a scrape: the scan (BM_ServeScan) plus one bare exchange on
// the same server, its 404 path.
void BM_Serve404(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  Serve serve;
  Serve::Client client("http://127.0.0.1:9947/nowhere");
  std::string body;
  bench::timed(state, page.bytes(), [&] { return client.get(&body, 404) && body.rfind("Not found", 0) == 0; });
}

// The node exporter's scrape of the same series from a textfile.
void BM_NodeTextfile(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  NodeExporter node;
  Serve::Client client(NodeExporter::kNode);
  std::string body;
  bench::timed(state, page.bytes(), [&] { return client.get(&body) && scrapeIsRight(body, page); });
}

// A scrape as Prometheus makes it, gzip asked for and inflated, and the
// bytes sent; BM_ServeScrape is the same without gzip.
void BM_ServeScrapeGzip(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  Serve serve;
  Serve::Client client(kMetrics, true);
  std::string body;
  bench::timed(state, page.bytes(), [&] { return client.get(&body) && scrapeIsRight(body, page); });
  state.counters["sent_bytes"] = client.sent();
  state.counters["text_bytes"] = static_cast<double>(body.size());
}

#define SIZES Arg(100)->Arg(10000)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_ServeScan)->SIZES->Arg(40000);
BENCHMARK(BM_Serve404)->Arg(100)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServeScrape)->SIZES->Arg(40000);
BENCHMARK(BM_NodeTextfile)->Arg(100)->Arg(40000)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServeScrapeGzip)->Arg(40000)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime();

// Resident size 3 s after one scrape of a 10,000-feature page, and 3 s
// after 50 concurrent ones, in a server that has served nothing else.
void BM_ServeResident(benchmark::State &state) {
  const Page &page = bench::cachedPage(10000);
  Service service(page);
  double one = 0, fifty = 0;
  bool right = true;
  for (auto _ : state) {
    Serve serve;
    Serve::Client first;
    std::string body;
    right = first.get(&body) && scrapeIsRight(body, page);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    one = serve.residentMb();
    std::vector<std::thread> scrapers;
    std::vector<char> ok(50, 0);
    for (int t = 0; t < 50; ++t)
      scrapers.emplace_back([&, t] {
        Serve::Client c;
        std::string b;
        ok[static_cast<std::size_t>(t)] = c.get(&b) && scrapeIsRight(b, page);
      });
    for (std::thread &t : scrapers) t.join();
    for (char k : ok) right = right && k;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    fifty = serve.residentMb();
  }
  if (!right) {
    state.SkipWithError("wrong result");
    return;
  }
  state.counters["rss_mb_1"] = one;
  state.counters["rss_mb_50"] = fifty;
}
BENCHMARK(BM_ServeResident)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// gzip's levels on the 40,000-feature exposition: the time to compress it
// once per scan against the share of bytes left, which chose kGzipLevel.
void BM_GzipLevel(benchmark::State &state) {
  static std::string text;
  if (text.empty()) {
    const Page &page = bench::cachedPage(40000);
    Service service(page);
    Serve serve;
    Serve::Client client;
    client.get(&text);
  }
  std::string out;
  for (auto _ : state) {
    out = kovhasp::tool::gzip(text, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  if (out.size() < 100 || out.size() >= text.size()) state.SkipWithError("wrong result");
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(text.size());
}
BENCHMARK(BM_GzipLevel)->DenseRange(1, 9)->ArgName("level")->Unit(benchmark::kMillisecond)->UseRealTime();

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
