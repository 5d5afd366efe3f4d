// Every query export over one finished FeatList, each checked against a
// plain walk of the records: results, the entries written and nothing past
// them, cut vendor texts, and the exact layout and size of each name list.
#ifndef KOVHASP_FUZZ_QUERIES_H
#define KOVHASP_FUZZ_QUERIES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "common/heap.h"
#include "test_heap.h"
#include "kovhasp.h"

namespace fuzzq {

struct Sel {
  int locality;  // 0 any key, 1 local keys, anything else no key
  const char *haspid, *ven, *prname;
};

inline bool eq(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

inline bool takes(const FeatRecord &r, const Sel &s) {
  if (s.locality != 0 && (s.locality != 1 || r.isloc == 0)) return false;
  if (s.haspid && !eq(r.haspid, s.haspid)) return false;
  if (s.ven && !eq(r.ven, s.ven)) return false;
  if (s.prname && !eq(r.prname, s.prname)) return false;
  return true;
}

// The records counted for a selection: the taking-part records whose
// feature number differs from the last one counted.
inline std::vector<const FeatRecord *> counted(const FeatList *list, const Sel &s) {
  std::vector<const FeatRecord *> out;
  std::int32_t last = -2;
  const FeatRecord *recs = KovHASPrecords(list);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    if (!takes(recs[i], s) || recs[i].fid == last) continue;
    out.push_back(&recs[i]);
    last = recs[i].fid;
  }
  return out;
}

// buf (with a guard byte 'Z' after `len` bytes) holds text cut to fit.
inline void checkCut(const char *buf, unsigned len, const char *text, std::int32_t textLen) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(textLen), len - 1);
  FUZZ_CHECK(std::memcmp(buf, text, n) == 0 && buf[n] == '\0');
  FUZZ_CHECK(buf[len] == 'Z');
}

inline void checkDesc(const FeatDesc &d, const FeatRecord &r) {
  FUZZ_CHECK(d.fid == r.fid && d.acc == r.acc && d.unusable == r.unusable);
  FUZZ_CHECK(std::memcmp(&d.lic, &r.lic, sizeof d.lic) == 0);
}

constexpr int kGuardFid = 0x7EEEEEEE;
constexpr unsigned kMax = 3;

inline void checkFeatQueries(const FeatList *list, const Sel &s) {
  const std::vector<const FeatRecord *> want = counted(list, s);
  const int n = static_cast<int>(want.size());

  // The _f family, with the vendor test as well.
  FeatFilter f{};
  if (s.locality != 0) f.mask |= FF_LOCALITY, f.locality = s.locality;
  if (s.haspid) f.mask |= FF_HASPID, f.haspid = s.haspid;
  if (s.ven) f.mask |= FF_VEN, f.ven = s.ven;
  if (s.prname) f.mask |= FF_PRNAME, f.prname = s.prname;
  f.mask |= 0xF0;  // ignored bits
  int fids[kMax + 1];
  FeatDesc descs[kMax + 1];
  std::memset(descs, 0x5A, sizeof descs);
  const FeatDesc guard = descs[kMax];
  for (int &x : fids) x = kGuardFid;
  FUZZ_CHECK(KovHASPgetFeats_f(list, &f, fids, kMax) == n);
  FUZZ_CHECK(KovHASPgetFeatdescs_f(list, &f, descs, kMax) == n);
  FUZZ_CHECK(KovHASPcountFeats_f(list, &f) == n);
  for (unsigned i = 0; i < kMax; ++i) {
    if (i < want.size()) {
      FUZZ_CHECK(fids[i] == want[i]->fid);
      checkDesc(descs[i], *want[i]);
    } else {
      FUZZ_CHECK(fids[i] == kGuardFid);
    }
  }
  FUZZ_CHECK(fids[kMax] == kGuardFid && std::memcmp(&descs[kMax], &guard, sizeof guard) == 0);

  // The plain family knows no vendor test and no "no key" locality.
  if (s.ven || (s.locality != 0 && s.locality != 1)) return;
  char ven[7];
  std::memset(ven, 'Z', sizeof ven);
  for (int &x : fids) x = kGuardFid;
  FUZZ_CHECK(KovHASPgetFeats(list, s.locality, s.haspid, s.prname, ven, 6, fids, kMax) == n);
  if (n > 0)
    checkCut(ven, 6, want[0]->ven, want[0]->venLen);
  else
    FUZZ_CHECK(ven[0] == '\0' && ven[1] == 'Z');
  for (unsigned i = 0; i < kMax; ++i) FUZZ_CHECK(fids[i] == (i < want.size() ? want[i]->fid : kGuardFid));
  FUZZ_CHECK(fids[kMax] == kGuardFid);
  std::memset(ven, 'Z', sizeof ven);
  FUZZ_CHECK(KovHASPgetFeatdescs(list, s.locality, s.haspid, s.prname, ven, 1, descs, 1) == n);
  FUZZ_CHECK(ven[0] == '\0' && ven[1] == 'Z');
  if (n > 0) checkDesc(descs[0], *want[0]);
  FUZZ_CHECK(KovHASPcountFeats(list, s.locality, s.haspid, s.prname) == n);
}

struct Name {
  const char *text;
  std::int32_t len;
};

// names is the SList of exactly these names, in one block of the size
// that its layout gives; frees it.
inline void checkSList(char **names, const std::vector<Name> &want) {
  if (want.empty()) {
    FUZZ_CHECK(names == nullptr);
    return;
  }
  FUZZ_CHECK(names != nullptr);
  std::size_t size = (want.size() + 1) * sizeof(char *);
  for (const Name &w : want) size += static_cast<std::size_t>(w.len) + 1;
  FUZZ_CHECK(testheap::lastSize() == size);
  const char *text = reinterpret_cast<const char *>(names + want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    FUZZ_CHECK(names[i] == text);
    FUZZ_CHECK(std::strlen(text) == static_cast<std::size_t>(want[i].len) && eq(text, want[i].text));
    text += want[i].len + 1;
  }
  FUZZ_CHECK(names[want.size()] == nullptr);
  FUZZ_CHECK(text == reinterpret_cast<const char *>(names) + size);
  kovhasp::heapFree(names);
}

inline void checkNameQueries(const FeatList *list, int localOnly, const char *haspid) {
  const FeatRecord *recs = KovHASPrecords(list);
  const Sel part{localOnly ? 1 : 0, nullptr, nullptr, nullptr};

  // Keys: the run rule on haspid, starting from the no-key text.
  std::vector<Name> keys;
  const char *previous = ".#!?$.";
  for (std::uint32_t i = 0; i < list->count; ++i) {
    if (!takes(recs[i], part) || eq(recs[i].haspid, previous)) continue;
    keys.push_back({recs[i].haspid, recs[i].haspidLen});
    previous = recs[i].haspid;
  }
  FUZZ_CHECK(KovHASPdevcount(list, localOnly) == static_cast<int>(keys.size()));
  int count = -7;
  checkSList(KovHASPdevnames(list, localOnly, &count), keys);
  FUZZ_CHECK(count == static_cast<int>(keys.size()));

  // Products: distinct names in first-met order, at most 255.
  std::vector<Name> products;
  const Sel key{part.locality, haspid, nullptr, nullptr};
  for (std::uint32_t i = 0; i < list->count && products.size() < 255; ++i) {
    if (!takes(recs[i], key)) continue;
    bool seen = false;
    for (const Name &p : products) seen = seen || eq(p.text, recs[i].prname);
    if (!seen) products.push_back({recs[i].prname, recs[i].prnameLen});
  }
  count = -7;
  checkSList(KovHASPprodnames(list, localOnly, haspid, &count), products);
  FUZZ_CHECK(count == static_cast<int>(products.size()));

  // A key's vendor text: the first taking-part record of the key.
  const FeatRecord *first = nullptr;
  for (std::uint32_t i = 0; i < list->count && !first; ++i)
    if (takes(recs[i], key)) first = &recs[i];
  char ven[5];
  std::memset(ven, 'Z', sizeof ven);
  FUZZ_CHECK(KovHASPkeyserie(list, localOnly, haspid, ven, 4) == (first ? 0 : -1));
  if (first)
    checkCut(ven, 4, first->ven, first->venLen);
  else
    FUZZ_CHECK(ven[0] == '\0' && ven[1] == 'Z');
}

// Runs every query over a list with at least one record, with selections
// drawn from its own first and last records; a refused block is not part of
// this (the heap grants everything here).
inline void checkQueries(const FeatList *list) {
  const FeatRecord *recs = KovHASPrecords(list);
  const FeatRecord &a = recs[0], &z = recs[list->count - 1];
  const char *keys[] = {nullptr, z.haspid, "no such key"};
  testheap::refuse(-1);
  for (int locality : {0, 1, -1}) {
    for (const char *haspid : keys) {
      for (const char *prname : {static_cast<const char *>(nullptr), a.prname}) {
        for (const char *ven : {static_cast<const char *>(nullptr), z.ven}) {
          checkFeatQueries(list, Sel{locality, haspid, ven, prname});
        }
      }
      if (locality >= 0) checkNameQueries(list, locality, haspid);
    }
  }
  FUZZ_CHECK(KovHASPgetFeats(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0) == -1);
  FUZZ_CHECK(KovHASPdevcount(nullptr, 0) == -1);
}

}  // namespace fuzzq

#endif
