// The feature table parser on a page already in memory, against the JSON
// DOM parsers a developer would pick instead, on the same page written as
// strict JSON (the body of the same response), each reading the same ten
// members of every object; and against strlen over the page, the floor
// that reading the bytes costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "page.h"
#include "peers.h"
#include "scan/scan.h"
#include "timed.h"

namespace {

using bench::cachedPage;
using bench::Page;
using bench::PeerResult;
using bench::timed;

int features(const benchmark::State &state) { return static_cast<int>(state.range(0)); }

// Parse and pack the whole response, with the kernel given, or (null) as
// the scan does: the kernel chosen for the page's size on each parse.  The
// parser is given the text's length, as the scan gives it the length the
// fetch found while reading and as simdjson is given its input's; with
// `findLength` it finds the text's end itself, as for a text from a caller
// who does not know it.  Every field of every record is checked once,
// before the timing; inside the timed loop the list is held to the digest
// the peers are held to, which keeps the work from being dropped at no cost
// of its own.
void parseWith(benchmark::State &state, const kovhasp::ParseKernel *kernel, bool findLength = false) {
  const Page &page = cachedPage(features(state));
  std::string text = page.response;
  const std::size_t length = findLength ? kovhasp::kFindLength : text.size();
  auto parse = [&] {
    bool refused;
    return kernel ? kovhasp::parsePageWith(*kernel, &text[0], length, 0, false, nullptr, &refused)
                  : kovhasp::parsePage(&text[0], length, 0, false, nullptr, &refused);
  };
  FeatList *first = parse();
  const bool exact = bench::listIsRight(first, page);
  kovhasp::heapFree(first);
  if (!exact) {
    state.SkipWithError("wrong result");
    return;
  }
  timed(state, page.bytes(), [&] {
    FeatList *list = parse();
    const bool right = bench::digestOf(list) == page.digest;
    kovhasp::heapFree(list);
    return right;
  });
  state.SetLabel(kovhasp::parseKernelName(kernel ? *kernel : kovhasp::parseKernelFor(page.bytes())));
}

// As the scan parses, and a text whose end the parser finds.
void BM_Parse(benchmark::State &state) { parseWith(state, nullptr); }
void BM_ParseText(benchmark::State &state) { parseWith(state, nullptr, true); }

// What choosing that kernel costs each parse (on Linux, reading the C
// library's record of cpuid), and what asking cpuid itself costs, as the
// Windows DLL does for a large page (a hypervisor may trap it).
void BM_KernelChoice(benchmark::State &state) {
  const kovhasp::ParseKernel best = kovhasp::bestParseKernel();
  timed(state, 0, [&] { return kovhasp::bestParseKernel() == best; });
  state.SetLabel(kovhasp::parseKernelName(best));
}
BENCHMARK(BM_KernelChoice)->Unit(benchmark::kMicrosecond);

void BM_KernelAsked(benchmark::State &state) {
  const kovhasp::ParseKernel best = kovhasp::askedParseKernel();
  timed(state, 0, [&] { return kovhasp::askedParseKernel() == best; });
  state.SetLabel(kovhasp::parseKernelName(best));
}
BENCHMARK(BM_KernelAsked)->Unit(benchmark::kMicrosecond);

// simdjson on its own choice of kernel (the widest), or the one named.
void simdjsonWith(benchmark::State &state, const char *kernel) {
  const Page &page = cachedPage(features(state));
  const std::string json = bench::SimdjsonReader::padded(page.body(), page.bodySize());
  bench::SimdjsonReader reader;
  if (kernel && !bench::SimdjsonReader::force(kernel)) {
    state.SkipWithError("simdjson has no such kernel here");
    return;
  }
  timed(state, page.bodySize(), [&] {
    PeerResult r;
    return reader.read(json.data(), page.bodySize(), &r) && r.matches(page);
  });
  state.SetLabel(bench::SimdjsonReader::kernel());
  bench::SimdjsonReader::force(nullptr);
}

void BM_Simdjson(benchmark::State &state) { simdjsonWith(state, nullptr); }

// In-situ parsing overwrites its input, so every run starts from a fresh
// copy of the body; the copy is part of the cost.
void BM_RapidjsonInsitu(benchmark::State &state) {
  const Page &page = cachedPage(features(state));
  std::vector<char> json(page.bodySize() + 1);
  timed(state, page.bodySize(), [&] {
    std::memcpy(json.data(), page.body(), page.bodySize() + 1);
    PeerResult r;
    return bench::readRapidjsonInsitu(json.data(), &r) && r.matches(page);
  });
}

void BM_Nlohmann(benchmark::State &state) {
  const Page &page = cachedPage(features(state));
  timed(state, page.bodySize(), [&] {
    PeerResult r;
    return bench::readNlohmann(page.body(), page.bodySize(), &r) && r.matches(page);
  });
}

// The floor: every byte of the page read once, finding its end.
void BM_Strlen(benchmark::State &state) {
  const Page &page = cachedPage(features(state));
  const char *text = page.response.c_str();
  timed(state, page.bytes(), [&] {
    benchmark::DoNotOptimize(text);
    return std::strlen(text) == page.bytes();
  });
}

#define PAGE_SIZES RangeMultiplier(10)->Range(10, 100000)->ArgName("features")->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Parse)->PAGE_SIZES;
BENCHMARK(BM_ParseText)->PAGE_SIZES;
BENCHMARK(BM_Simdjson)->PAGE_SIZES;

// Each of our kernels that runs here, the byte-at-a-time reference too
// (BM_ParseBytes, BM_ParseSse2, ...), and simdjson held to the same
// widths: haswell (AVX2) and westmere (SSE4.2, 128 bits) where they run.
const bool kKernelsRegistered = [] {
  using kovhasp::ParseKernel;
  const char *const names[] = {"Bytes", "Sse2", "Avx2", "Avx512"};
  for (int k = 0; k <= static_cast<int>(kovhasp::bestParseKernel()); ++k)
    benchmark::RegisterBenchmark((std::string("BM_Parse") + names[k]).c_str(), [k](benchmark::State &state) {
      const auto kernel = static_cast<ParseKernel>(k);
      parseWith(state, &kernel);
    })->PAGE_SIZES;
  for (const char *kernel : {"haswell", "westmere"}) {
    if (!bench::SimdjsonReader::force(kernel)) continue;
    bench::SimdjsonReader::force(nullptr);
    std::string name = std::string("BM_Simdjson_") + kernel;
    benchmark::RegisterBenchmark(name.c_str(), [kernel](benchmark::State &state) {
      simdjsonWith(state, kernel);
    })->PAGE_SIZES;
  }
  return true;
}();
BENCHMARK(BM_RapidjsonInsitu)->PAGE_SIZES;
BENCHMARK(BM_Nlohmann)->PAGE_SIZES;
BENCHMARK(BM_Strlen)->PAGE_SIZES;

// One licence text of the longest form.
void BM_ParseLicText(benchmark::State &state) {
  static const char kText[] = "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05";
  const int n = static_cast<int>(sizeof kText - 1);
  timed(state, sizeof kText - 1, [&] {
    LicTerms terms;
    const char *text = kText;
    benchmark::DoNotOptimize(text);
    kovhasp::parseLicText(text, n, &terms);
    benchmark::DoNotOptimize(terms);
    return terms.kind == LIC_PERIOD && terms.count == 30 && terms.start.wday == 4 && terms.start.mday == 29 &&
           terms.start.year == 2015 && terms.end.mon == 1 && terms.end.min == 5;
  });
}
BENCHMARK(BM_ParseLicText);

// Every licence text of a page, each read as a parse reads it: the page's
// mix of forms, numbers and names, so the branches meet what they meet in a
// parse.  Each must give the terms the page's parsed list holds (which
// listIsRight holds to what the page was written with).
void BM_ParseLicTexts(benchmark::State &state) {
  const Page &page = cachedPage(features(state));
  std::string text = page.response;
  bool refused;
  FeatList *list = kovhasp::parsePage(&text[0], text.size(), 0, false, nullptr, &refused);
  struct Lic {
    const char *p;
    int n;
    LicTerms want;
  };
  std::vector<Lic> lics;
  std::size_t bytes = 0;
  for (const char *p = page.body(); (p = std::strstr(p, "\"lic\":\"")) != nullptr;) {
    p += 7;
    const char *q = std::strchr(p, '"');
    lics.push_back({p, static_cast<int>(q - p), {}});
    bytes += static_cast<std::size_t>(q - p);
    p = q;
  }
  const bool read = bench::listIsRight(list, page) && lics.size() == list->count;
  for (std::size_t i = 0; read && i < lics.size(); ++i) lics[i].want = kovhasp::recordsOf(list)[i].lic;
  kovhasp::heapFree(list);
  if (!read) {
    state.SkipWithError("the page did not parse as written");
    return;
  }
  timed(state, bytes, [&] {
    bool right = true;
    for (const Lic &l : lics) {
      LicTerms terms;
      kovhasp::resetLicTerms(&terms);
      kovhasp::parseLicText(l.p, l.n, &terms);
      right &= std::memcmp(&terms, &l.want, sizeof terms) == 0;
    }
    return right;
  });
}
BENCHMARK(BM_ParseLicTexts)->Arg(1000)->ArgName("features");

}  // namespace
