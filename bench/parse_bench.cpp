// Throughput of the feature table parser on a large page, against a plain
// pass over the same bytes; and the cost of one licence text.
//
// Every timed loop checks what it computed, so a broken parser cannot post
// a good figure.  The figure to watch is the ratio of the parse to the
// floor (scripts/bench prints it): the floor moves with the machine, the
// ratio moves with the parser.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/heap.h"
#include "scan/scan.h"

namespace {

constexpr int kObjects = 5000;  // 125 keys of 40 features: about 1 MB

const char *const kLics[] = {
    "Perpetual",
    "Execution counter;250",
    "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05",
    "Time Period (365 days)",
};
const char *const kProducts[] = {"Survey Suite Professional", "Plotter", "Report Designer 2015",
                                 "Data Exchange Server"};
const char *const kAcc[] = {"Loc Net", "Loc", "Loc Net Disp", "Net"};

int fidOf(int i) { return (i % 40) * 7 + i / 40; }
bool isLocal(int i) { return (i / 40) % 3 != 0; }  // every third key is remote

// The licence manager's page with kObjects features, every member present,
// quoted as the service writes them.
std::string makePage(int *localCount, int *lastLocal) {
  std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-cache\r\nConnection: close\r\n\r\n[\n";
  char obj[512];
  *localCount = 0;
  for (int i = 0; i < kObjects; ++i) {
    const int key = i / 40;
    const bool local = isLocal(i);
    *localCount += local;
    if (local) *lastLocal = i;
    std::snprintf(obj, sizeof obj,
                  "{\"ndx\":\"%d\",\"fid\":\"%d\",\"haspid\":\"%u\",\"ven\":\"%d\","
                  "\"prname\":\"%s\",\"isloc\":\"%d\",\"ip\":\"%s\",\"unusable\":\"%d\","
                  "\"acc\":\"%s\",\"lic\":\"%s\"}%s\n",
                  i + 1, fidOf(i), 1450100000u + static_cast<unsigned>(key) * 7919u,
                  30000 + key % 5, kProducts[(i / 10) % 4], local ? 1 : 0,
                  local ? "127.0.0.1" : "192.168.1.20", i % 17 == 0 ? 1 : 0, kAcc[i % 4],
                  kLics[i % 4], i + 1 < kObjects ? "," : "");
    page += obj;
  }
  page += "]\n";
  return page;
}

struct Page {
  std::string text;
  int localCount;
  int lastLocal;  // index of the last object of a local key
  Page() : text(makePage(&localCount, &lastLocal)) {}
};

Page &page() {
  static Page p;
  return p;
}

// Whether the list is the one the page describes.
bool listIsRight(const FeatList *list, int localOnly) {
  if (!list) return false;
  const std::uint32_t want = localOnly ? static_cast<std::uint32_t>(page().localCount) : kObjects;
  if (list->count != want || list->slots != want) return false;
  const FeatRecord *r = KovHASPrecords(list);
  if (localOnly) return r[0].fid == fidOf(40) && r[want - 1].fid == fidOf(page().lastLocal);
  return r[0].fid == fidOf(0) && r[kObjects / 2].fid == fidOf(kObjects / 2) &&
         r[kObjects - 1].fid == fidOf(kObjects - 1) && r[2].lic.kind == LIC_PERIOD &&
         r[2].lic.end.mday == 28 && std::strcmp(r[2].prname, kProducts[0]) == 0;
}

void BM_ParseFeatTable(benchmark::State &state) {
  const int localOnly = static_cast<int>(state.range(0));
  std::string &text = page().text;
  for (auto _ : state) {
    FeatList *list = kovhasp::parseFeatTable(&text[0], localOnly);
    if (!listIsRight(list, localOnly)) {
      state.SkipWithError("wrong feature list");
      kovhasp::heapFree(list);
      break;
    }
    kovhasp::heapFree(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["page_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseFeatTable)->Arg(0)->Arg(1)->ArgName("localOnly");

// The floor: one pass over every byte, finding the terminating zero.
void BM_Floor_strlen(benchmark::State &state) {
  const std::string &text = page().text;
  for (auto _ : state) {
    const char *p = text.c_str();
    benchmark::DoNotOptimize(p);
    if (std::strlen(p) != text.size()) {
      state.SkipWithError("wrong length");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Floor_strlen);

// A pass that stops at every object, as the parser must: count the '{'.
void BM_Floor_memchr(benchmark::State &state) {
  const std::string &text = page().text;
  for (auto _ : state) {
    const char *p = text.c_str();
    benchmark::DoNotOptimize(p);
    const char *end = p + text.size();
    int objects = 0;
    while ((p = static_cast<const char *>(std::memchr(p, '{', static_cast<std::size_t>(end - p))))) {
      ++objects;
      ++p;
    }
    if (objects != kObjects) {
      state.SkipWithError("wrong object count");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Floor_memchr);

void BM_ParseLicText(benchmark::State &state) {
  const char *text = kLics[2];
  const int n = static_cast<int>(std::strlen(text));
  for (auto _ : state) {
    LicTerms terms;
    benchmark::DoNotOptimize(text);
    kovhasp::parseLicText(text, n, &terms);
    benchmark::DoNotOptimize(terms);
    if (terms.kind != LIC_PERIOD || terms.count != 30 || terms.start.wday != 4 ||
        terms.start.mday != 29 || terms.start.year != 2015 || terms.end.mon != 1 ||
        terms.end.min != 5) {
      state.SkipWithError("wrong licence terms");
      break;
    }
  }
}
BENCHMARK(BM_ParseLicText);

}  // namespace

BENCHMARK_MAIN();
