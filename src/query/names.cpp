// The key and product queries: the number and the identifiers of the keys,
// the product names, and a key's vendor text.
#include <cstring>

#include "common/heap.h"
#include "query.h"

namespace kovhasp {

namespace {

// Stands as the previous key before the first record, so a first run of
// records of a key with this identifier is not counted.
const char kNoKey[] = ".#!?$.";

// At most this many product names are gathered.
constexpr std::uint32_t kMaxProducts = 255;

// The counting walk of KovHASPdevnames keeps this many of the first keys'
// records, so a list with no more keys than that is walked only once.
constexpr std::uint32_t kKeptKeys = 64;

// Calls visit(r) for every record from index `from` on that starts a new
// key: a taking-part record whose haspid differs from the previous
// taking-part record's, `previous` standing before the first.  Returns the
// number of keys.
template <class Visit>
std::uint32_t eachKey(const FeatList *list, int localOnly, std::uint32_t from, const char *previous, Visit visit) {
  const FeatRecord *records = KovHASPrecords(list);
  std::uint32_t keys = 0;
  for (std::uint32_t i = from; i < list->count; ++i) {
    const FeatRecord &r = records[i];
    if (!takesPart(r, localOnly) || std::strcmp(r.haspid, previous) == 0) continue;
    visit(r);
    previous = r.haspid;
    ++keys;
  }
  return keys;
}

// A new SList of the n names that names(visit) yields, in order, whose
// lengths add up to `textBytes`; null when the heap refuses the block or its
// size does not fit a size_t.  The block is n + 1 pointers (the last null)
// followed by each name and a zero byte.
template <class Names>
char **packNames(std::uint32_t n, std::uint64_t textBytes, Names names) {
  std::size_t size = 0;
  if (!mulAddSize(n + std::size_t{1}, sizeof(char *), 0, size) || textBytes > static_cast<std::size_t>(-1) ||
      !addSize(size, static_cast<std::size_t>(textBytes)) || !addSize(size, n))
    return nullptr;
  void *block = heapAlloc(size);
  if (!block) return nullptr;

  char **slots = static_cast<char **>(block);
  char *text = reinterpret_cast<char *>(slots + n + 1);
  std::uint32_t at = 0;
  names([&](const char *name, std::int32_t len) {
    if (at == n) return;
    const std::size_t bytes = static_cast<std::uint32_t>(len);
    std::memcpy(text, name, bytes);
    text[bytes] = '\0';
    slots[at++] = text;
    text += bytes + 1;
  });
  slots[n] = nullptr;
  return slots;
}

void setCount(int *countOut, std::uint32_t n) {
  if (countOut) *countOut = static_cast<int>(n);
}

}  // namespace

}  // namespace kovhasp

using kovhasp::eachKey;
using kovhasp::packNames;
using kovhasp::setCount;
using kovhasp::takesPart;

extern "C" {

KOVHASP_API int KovHASPdevcount(const FeatList *list, int localOnly) {
  if (!list) return -1;
  return static_cast<int>(eachKey(list, localOnly, 0, kovhasp::kNoKey, [](const FeatRecord &) {}));
}

KOVHASP_API char **KovHASPdevnames(const FeatList *list, int localOnly, int *countOut) {
  using kovhasp::kKeptKeys;
  const FeatRecord *kept[kKeptKeys];  // the first keys' records
  std::uint32_t n = 0;
  std::uint64_t bytes = 0;
  if (list) {
    eachKey(list, localOnly, 0, kovhasp::kNoKey, [&](const FeatRecord &r) {
      if (n < kKeptKeys) kept[n] = &r;
      ++n;
      bytes += static_cast<std::uint32_t>(r.haspidLen);
    });
  }
  setCount(countOut, n);
  if (n == 0) return nullptr;
  return packNames(n, bytes, [&](auto visit) {
    const std::uint32_t k = n < kKeptKeys ? n : kKeptKeys;
    for (std::uint32_t j = 0; j < k; ++j) visit(kept[j]->haspid, kept[j]->haspidLen);
    if (n == k) return;
    // The keys past those: the walk again, from the record after the last
    // one kept, with that record's key as the previous one.
    const FeatRecord *last = kept[k - 1];
    const auto next = static_cast<std::uint32_t>(last - KovHASPrecords(list)) + 1;
    eachKey(list, localOnly, next, last->haspid, [&](const FeatRecord &r) { visit(r.haspid, r.haspidLen); });
  });
}

KOVHASP_API char **KovHASPprodnames(const FeatList *list, int localOnly, const char *haspid, int *countOut) {
  // The gathered names are records' texts, kept as the records themselves.
  const FeatRecord *gathered[kovhasp::kMaxProducts];
  std::uint32_t n = 0;
  if (list) {
    const FeatRecord *records = KovHASPrecords(list);
    for (std::uint32_t i = 0; i < list->count && n < kovhasp::kMaxProducts; ++i) {
      const FeatRecord &r = records[i];
      if (!takesPart(r, localOnly)) continue;
      if (haspid && std::strcmp(r.haspid, haspid) != 0) continue;
      std::uint32_t j = 0;
      while (j < n && std::strcmp(gathered[j]->prname, r.prname) != 0) ++j;
      if (j == n) gathered[n++] = &r;
    }
  }
  setCount(countOut, n);
  if (n == 0) return nullptr;
  std::uint64_t bytes = 0;
  for (std::uint32_t j = 0; j < n; ++j) bytes += static_cast<std::uint32_t>(gathered[j]->prnameLen);
  return packNames(n, bytes, [&](auto visit) {
    for (std::uint32_t j = 0; j < n; ++j) visit(gathered[j]->prname, gathered[j]->prnameLen);
  });
}

KOVHASP_API int KovHASPkeyserie(const FeatList *list, int localOnly, const char *haspid, char *buf, unsigned bufLen) {
  if (!list || list->count == 0) return -1;
  if (!buf) bufLen = 0;
  if (bufLen != 0) buf[0] = '\0';
  const FeatRecord *records = KovHASPrecords(list);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const FeatRecord &r = records[i];
    if (!takesPart(r, localOnly)) continue;
    if (haspid && std::strcmp(r.haspid, haspid) != 0) continue;
    kovhasp::copyCut(buf, bufLen, r.ven, r.venLen);
    return 0;
  }
  return -1;
}

}  // extern "C"
