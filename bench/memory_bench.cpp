// What the library holds: the bytes of a returned feature list against the
// packing formula, and the peak of its heap during a whole scan against the
// page's size.  The figures are counters; the loops check them.
#include <benchmark/benchmark.h>

#include <string>

#include "heap_track.h"
#include "page.h"
#include "scan/scan.h"
#include "service.h"
#include "timed.h"

namespace {

int features(const benchmark::State &state) { return static_cast<int>(state.range(0)); }

void BM_ListBytes(benchmark::State &state) {
  const bench::Page &page = bench::cachedPage(features(state));
  std::string text = page.response;
  const std::uint64_t formula = bench::packedBytes(page);
  std::size_t bytes = 0;
  bench::timed(state, page.bytes(), [&] {
    FeatList *list = kovhasp::parseFeatTable(&text[0], 0);
    bytes = heaptrack::lastSize();  // the packed list is the parser's last block
    const bool right = bench::listIsRight(list, page) && bytes == formula;
    KovHASPfreeFeatList(list);
    return right;
  });
  state.counters["list_bytes"] = static_cast<double>(bytes);
  state.counters["formula_bytes"] = static_cast<double>(formula);
}

void BM_ScanPeakHeap(benchmark::State &state) {
  const bench::Page &page = bench::cachedPage(features(state));
  bench::Service service(page);
  std::size_t peak = 0;
  bench::timed(state, page.bytes(), [&] {
    heaptrack::resetPeak();
    const std::size_t before = heaptrack::live();
    FeatList *list = KovHASPscandev(0);
    peak = heaptrack::peak() - before;
    const bool right = bench::listIsRight(list, page);
    KovHASPfreeFeatList(list);
    return right && heaptrack::live() == before;
  });
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["page_bytes"] = static_cast<double>(page.bytes());
  state.counters["peak_per_page_byte"] = static_cast<double>(peak) / static_cast<double>(page.bytes());
}

#define PAGE_SIZES RangeMultiplier(10)->Range(10, 100000)->ArgName("features")->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ListBytes)->PAGE_SIZES;
BENCHMARK(BM_ScanPeakHeap)->PAGE_SIZES->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  requireIsolatedNetwork();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
