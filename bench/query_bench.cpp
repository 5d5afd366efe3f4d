// Every query export over lists of 1,000 and 100,000 records, against a
// bare loop over the same records that reads the same fields and writes
// the same answer.  Each pair is checked against one expected result.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/heap.h"
#include "page.h"
#include "scan/scan.h"
#include "timed.h"

namespace {

using bench::Page;

// A parsed list of the benchmark page, and the selection the queries ask
// for: the last feature's key and product.
struct Fixture {
  const Page &page;
  FeatList *list;
  const char *key;
  const char *product;
  int fids[256];
  FeatDesc descs[256];
  char ven[32];
  explicit Fixture(int features) : page(bench::cachedPage(features)) {
    std::string text = page.response;
    list = kovhasp::parseFeatTable(&text[0], 0);
    if (!list) std::abort();
    key = page.lastKey.c_str();
    product = page.lastProduct.c_str();
  }
  const FeatRecord *records() const { return KovHASPrecords(list); }
};

Fixture &fixture(int features) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture> &f = fixtures[features];
  if (!f) f.reset(new Fixture(features));
  return *f;
}

// The plain loops.  Each does what its export is specified to do, with no
// more generality than this selection needs.
enum Written { kCount, kFids, kDescs };

int bareFeats(Fixture &f, Written out, const char *key, const char *product, bool vendor) {
  const FeatRecord *r = f.records();
  int last = -2, n = 0;
  bool wantVen = vendor;
  if (vendor) f.ven[0] = '\0';
  for (std::uint32_t i = 0; i < f.list->count; ++i) {
    if (std::strcmp(r[i].haspid, key) != 0 || std::strcmp(r[i].prname, product) != 0 || r[i].fid == last) continue;
    if (wantVen) {
      std::size_t len = static_cast<std::size_t>(r[i].venLen) < sizeof f.ven - 1 ? static_cast<std::size_t>(r[i].venLen)
                                                                                 : sizeof f.ven - 1;
      std::memcpy(f.ven, r[i].ven, len);
      f.ven[len] = '\0';
      wantVen = false;
    }
    if (out != kCount && n < 256) {
      if (out == kDescs) {
        FeatDesc &d = f.descs[n];
        d.fid = r[i].fid;
        d.acc = r[i].acc;
        d.unusable = r[i].unusable;
        d.lic = r[i].lic;
      } else {
        f.fids[n] = r[i].fid;
      }
    }
    last = r[i].fid;
    ++n;
  }
  return n;
}

// Local records of one vendor.
int bareCountLocalVendor(Fixture &f, const char *ven) {
  const FeatRecord *r = f.records();
  int last = -2, n = 0;
  for (std::uint32_t i = 0; i < f.list->count; ++i) {
    if (r[i].isloc == 0 || std::strcmp(r[i].ven, ven) != 0 || r[i].fid == last) continue;
    last = r[i].fid;
    ++n;
  }
  return n;
}

int bareDevcount(Fixture &f) {
  const FeatRecord *r = f.records();
  const char *previous = ".#!?$.";
  int n = 0;
  for (std::uint32_t i = 0; i < f.list->count; ++i) {
    if (std::strcmp(r[i].haspid, previous) == 0) continue;
    previous = r[i].haspid;
    ++n;
  }
  return n;
}

// A name list folded into one number: its count and the bytes of its
// names, each name checked to follow the one before.  Frees the list.
int foldSList(char **names, int count) {
  int n = 0, bytes = 0;
  const char *text = names ? reinterpret_cast<const char *>(names + count + 1) : nullptr;
  for (; names && names[n]; ++n) {
    if (names[n] != text) return -2;
    const int len = static_cast<int>(std::strlen(names[n]));
    bytes += len;
    text += len + 1;
  }
  std::free(names);
  return n == count ? n * 100003 + bytes : -2;
}

// Builds the name list of `n` texts the same way the exports do and folds
// it as foldSList does.
int bareSList(const char *const *names, const std::int32_t *lens, int n) {
  std::size_t size = (static_cast<std::size_t>(n) + 1) * sizeof(char *);
  for (int i = 0; i < n; ++i) size += static_cast<std::size_t>(lens[i]) + 1;
  char **block = static_cast<char **>(std::malloc(size));
  char *text = reinterpret_cast<char *>(block + n + 1);
  for (int i = 0; i < n; ++i) {
    std::memcpy(text, names[i], static_cast<std::size_t>(lens[i]) + 1);
    block[i] = text;
    text += lens[i] + 1;
  }
  block[n] = nullptr;
  return foldSList(block, n);
}

int bareDevnames(Fixture &f) {
  const FeatRecord *r = f.records();
  static std::unique_ptr<const char *[]> names;
  static std::unique_ptr<std::int32_t[]> lens;
  if (!names) {
    names.reset(new const char *[100000]);
    lens.reset(new std::int32_t[100000]);
  }
  const char *previous = ".#!?$.";
  int n = 0;
  for (std::uint32_t i = 0; i < f.list->count; ++i) {
    if (std::strcmp(r[i].haspid, previous) == 0) continue;
    previous = names[n] = r[i].haspid;
    lens[n++] = r[i].haspidLen;
  }
  return bareSList(names.get(), lens.get(), n);
}

int bareProdnames(Fixture &f) {
  const FeatRecord *r = f.records();
  const char *names[255];
  std::int32_t lens[255];
  int n = 0;
  for (std::uint32_t i = 0; i < f.list->count && n < 255; ++i) {
    int j = 0;
    while (j < n && std::strcmp(names[j], r[i].prname) != 0) ++j;
    if (j < n) continue;
    names[n] = r[i].prname;
    lens[n++] = r[i].prnameLen;
  }
  return bareSList(names, lens, n);
}

int bareKeyserie(Fixture &f, const char *key) {
  const FeatRecord *r = f.records();
  for (std::uint32_t i = 0; i < f.list->count; ++i) {
    if (std::strcmp(r[i].haspid, key) != 0) continue;
    std::size_t len = static_cast<std::size_t>(r[i].venLen) < sizeof f.ven - 1 ? static_cast<std::size_t>(r[i].venLen)
                                                                               : sizeof f.ven - 1;
    std::memcpy(f.ven, r[i].ven, len);
    f.ven[len] = '\0';
    return 0;
  }
  return -1;
}

FeatFilter filter(std::uint32_t mask, const Fixture &f) {
  FeatFilter ff{};
  ff.mask = mask;
  ff.locality = 1;
  ff.haspid = f.key;
  ff.prname = f.product;
  ff.ven = "48213";
  return ff;
}

// One query: the export and its bare loop, each giving its result.
struct Query {
  const char *name;
  int (*ours)(Fixture &);
  int (*bare)(Fixture &);
};

const Query kQueries[] = {
    {"getFeats",
     [](Fixture &f) { return KovHASPgetFeats(f.list, 0, f.key, f.product, f.ven, sizeof f.ven, f.fids, 256); },
     [](Fixture &f) { return bareFeats(f, kFids, f.key, f.product, true); }},
    {"getFeatdescs",
     [](Fixture &f) { return KovHASPgetFeatdescs(f.list, 0, f.key, f.product, f.ven, sizeof f.ven, f.descs, 256); },
     [](Fixture &f) { return bareFeats(f, kDescs, f.key, f.product, true); }},
    {"countFeats", [](Fixture &f) { return KovHASPcountFeats(f.list, 0, f.key, f.product); },
     [](Fixture &f) { return bareFeats(f, kCount, f.key, f.product, false); }},
    {"getFeats_f",
     [](Fixture &f) {
       const FeatFilter ff = filter(FF_HASPID | FF_PRNAME, f);
       return KovHASPgetFeats_f(f.list, &ff, f.fids, 256);
     },
     [](Fixture &f) { return bareFeats(f, kFids, f.key, f.product, false); }},
    {"getFeatdescs_f",
     [](Fixture &f) {
       const FeatFilter ff = filter(FF_HASPID | FF_PRNAME, f);
       return KovHASPgetFeatdescs_f(f.list, &ff, f.descs, 256);
     },
     [](Fixture &f) { return bareFeats(f, kDescs, f.key, f.product, false); }},
    {"countFeats_f",
     [](Fixture &f) {
       const FeatFilter ff = filter(FF_LOCALITY | FF_VEN, f);
       return KovHASPcountFeats_f(f.list, &ff);
     },
     [](Fixture &f) { return bareCountLocalVendor(f, "48213"); }},
    {"devcount", [](Fixture &f) { return KovHASPdevcount(f.list, 0); }, bareDevcount},
    {"devnames",
     [](Fixture &f) {
       int n = 0;
       char **names = KovHASPdevnames(f.list, 0, &n);
       return foldSList(names, n);
     },
     bareDevnames},
    {"prodnames",
     [](Fixture &f) {
       int n = 0;
       char **names = KovHASPprodnames(f.list, 0, nullptr, &n);
       return foldSList(names, n);
     },
     bareProdnames},
    {"keyserie", [](Fixture &f) { return KovHASPkeyserie(f.list, 0, f.key, f.ven, sizeof f.ven); },
     [](Fixture &f) { return bareKeyserie(f, f.key); }},
};

// Runs a query on outputs set to stand-in values and folds its result with
// what it wrote: the first entries of both arrays and the vendor text.
std::uint64_t answer(Fixture &f, int (*query)(Fixture &)) {
  constexpr int kLooked = 4;
  for (int i = 0; i < kLooked; ++i) f.fids[i] = f.descs[i].fid = f.descs[i].lic.kind = -9;
  std::memcpy(f.ven, "?", 2);
  const int result = query(f);
  std::uint64_t h = static_cast<std::uint32_t>(result);
  auto mix = [&](std::uint64_t v) { h = h * 1000003u ^ v; };
  for (int i = 0; i < kLooked; ++i) {
    mix(static_cast<std::uint32_t>(f.fids[i]));
    mix(static_cast<std::uint32_t>(f.descs[i].fid));
    mix(f.descs[i].acc);
    mix(static_cast<std::uint32_t>(f.descs[i].lic.kind));
  }
  for (const char *c = f.ven; *c; ++c) mix(static_cast<unsigned char>(*c));
  return h;
}

void runQuery(benchmark::State &state, const Query *q, bool ours) {
  Fixture &f = fixture(static_cast<int>(state.range(0)));
  const std::uint64_t want = answer(f, q->bare);
  int (*const run)(Fixture &) = ours ? q->ours : q->bare;
  bench::timed(state, f.list->count * sizeof(FeatRecord), [&] {
    benchmark::ClobberMemory();
    return answer(f, run) == want;
  });
  state.counters["result"] = q->bare(f);
}

// BM_Query_<name> and BM_Bare_<name>, each at both list sizes.
const bool kRegistered = [] {
  for (const Query &q : kQueries) {
    for (bool ours : {true, false}) {
      std::string name = std::string(ours ? "BM_Query_" : "BM_Bare_") + q.name;
      benchmark::RegisterBenchmark(name.c_str(), runQuery, &q, ours)
          ->Arg(1000)
          ->Arg(100000)
          ->ArgName("records")
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
