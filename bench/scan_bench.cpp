// Whole scans through the product library against the licence manager
// emulator on 127.0.0.1:1947, on a thread of this process, against libcurl
// fetching the same page from the same emulator and simdjson parsing it;
// and the scan's cost from 1 KB to 16 MB pages.  Runs inside the private
// network namespace of tests/isolate (scripts/bench sees to that).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>

#include "page.h"
#include "peers.h"
#include "service.h"
#include "timed.h"
#include "timed_scans.h"

namespace {

using bench::Page;
using bench::Service;

void BM_Scan(benchmark::State &state) { bench::timedScans(state, bench::cachedPage(static_cast<int>(state.range(0)))); }

std::size_t appendBody(char *data, std::size_t size, std::size_t n, void *to) {
  static_cast<std::string *>(to)->append(data, size * n);
  return size * n;
}

// libcurl as a developer would use it for one page: one easy handle kept
// between requests, the body gathered into a string, then parsed.
void BM_CurlSimdjson(benchmark::State &state) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, "http://127.0.0.1:1947/_int_/tab_feat.html");
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  bench::SimdjsonReader reader;
  bench::timed(state, page.bytes(), [&] {
    body = std::string();
    if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
    const std::size_t size = body.size();
    body.append(bench::SimdjsonReader::kPadding, '\0');
    bench::PeerResult r;
    return reader.read(body.data(), size, &r) && r.matches(page);
  });
}

#define PAGE_SIZES RangeMultiplier(10)->Range(10, 100000)->ArgName("features")->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Scan)->PAGE_SIZES->UseRealTime();
BENCHMARK(BM_CurlSimdjson)->PAGE_SIZES->UseRealTime();

// Growth: pages of 1 KB to 16 MB, four times larger each step.
void BM_ScanGrowth(benchmark::State &state) {
  static std::map<std::int64_t, std::unique_ptr<Page>> pages;
  std::unique_ptr<Page> &page = pages[state.range(0)];
  if (!page) page.reset(new Page(bench::makePageOfBytes(static_cast<std::size_t>(state.range(0)))));
  bench::timedScans(state, *page);
}
BENCHMARK(BM_ScanGrowth)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 16 << 20)
    ->ArgName("bytes")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  requireIsolatedNetwork();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
