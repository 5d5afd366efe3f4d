// Feature table parser, and every query over what it gives.  The first byte
// of the input picks an allocation for the heap to refuse in one extra run;
// the rest is the page, copied into a heap block of exactly its size plus
// the terminating zero, so a read past that zero is caught.  The page is
// parsed with both values of localOnly; each finished list is walked, every
// layout promise checked, and every query run over it.  The page must come
// back as it went in.  Every vector kernel this processor runs must give
// the byte-at-a-time reference's list, and its licence texts, exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "common/heap.h"
#include "core/scan_core.h"
#include "test_heap.h"
#include "queries.h"
#include "scan/scan.h"

namespace {

// Checks one text of a record: the shared empty text when the length is 0,
// else the next copy in the pool, zero-terminated after exactly n bytes.
void checkText(const char *text, std::int32_t n, const char *pool, std::size_t *used) {
  FUZZ_CHECK(n >= 0);
  if (n == 0) {
    FUZZ_CHECK(text == pool);
    return;
  }
  FUZZ_CHECK(text == pool + *used);  // texts are packed in record order
  FUZZ_CHECK(std::strlen(text) == static_cast<std::size_t>(n));
  *used += static_cast<std::size_t>(n) + 1;
}

// The layout of a finished list, and that its block is exactly as large as
// packing computes: the header, the records, the empty text, the copies.
void checkList(const FeatList *list, int localOnly, std::size_t closers, std::size_t blockSize) {
  FUZZ_CHECK(list->count > 0);
  FUZZ_CHECK(list->slots == list->count);
  FUZZ_CHECK(list->count <= closers);  // at most one record per '}'
  const FeatRecord *recs = KovHASPrecords(list);
  const char *pool = reinterpret_cast<const char *>(recs + list->count);
  FUZZ_CHECK(pool[0] == '\0');
  std::size_t used = 1;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const FeatRecord &r = recs[i];
    FUZZ_CHECK(r.fid >= 0);
    FUZZ_CHECK(r.isloc == 0 || r.isloc == 1 || r.isloc == 0xFF);
    if (localOnly) FUZZ_CHECK(r.isloc != 0);
    FUZZ_CHECK(r.unusable == 0 || r.unusable == 1);
    FUZZ_CHECK(r.acc == 0xFFFF || (r.acc & ~(ACC_LOC | ACC_NET | ACC_DISP)) == 0);
    FUZZ_CHECK(r.lic.kind >= LIC_PERPETUAL && r.lic.kind <= LIC_PERIOD);
    checkText(r.ven, r.venLen, pool, &used);
    checkText(r.haspid, r.haspidLen, pool, &used);
    checkText(r.prname, r.prnameLen, pool, &used);
  }
  FUZZ_CHECK(blockSize == static_cast<std::size_t>(pool + used - reinterpret_cast<const char *>(list)));
}

bool sameRecord(const FeatRecord &a, const FeatRecord &b) {
  return std::memcmp(&a, &b, offsetof(FeatRecord, haspid)) == 0 && fuzzq::eq(a.haspid, b.haspid) &&
         fuzzq::eq(a.ven, b.ven) && fuzzq::eq(a.prname, b.prname);
}

// Whether `part` holds the records of `whole` that `keep` selects, in order.
template <class Keep>
bool holdsRecordsOf(const FeatList *part, const FeatList *whole, Keep keep) {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; whole && i < whole->count; ++i) {
    const FeatRecord &r = KovHASPrecords(whole)[i];
    if (!keep(r, i)) continue;
    if (!part || n == part->count || !sameRecord(KovHASPrecords(part)[n], r)) return false;
    ++n;
  }
  return part ? n == part->count : n == 0;
}

// The licence texts block's bytes: the spans, then the texts.
std::size_t textsSize(const kovhasp::core::LicenceTexts *t) {
  const auto *spans = reinterpret_cast<const kovhasp::core::LicenceSpan *>(t + 1);
  std::size_t n = sizeof *t + t->count * sizeof *spans;
  for (std::uint32_t i = 0; i < t->count; ++i)
    if (spans[i].size != kovhasp::core::kNoLicence) n += spans[i].size;
  return n;
}

// Whether two parses gave the same: records, texts, licence texts, refusal.
bool sameParse(const FeatList *a, const kovhasp::core::LicenceTexts *ta, bool ra, const FeatList *b,
               const kovhasp::core::LicenceTexts *tb, bool rb) {
  if (ra != rb || !a != !b || !ta != !tb) return false;
  if (a && !holdsRecordsOf(a, b, [](const FeatRecord &, std::uint32_t) { return true; })) return false;
  return !ta || (textsSize(ta) == textsSize(tb) && std::memcmp(ta, tb, textsSize(ta)) == 0);
}

// Each kernel this processor runs against the byte reference, with and
// without licence texts, both values of localOnly, growth by ten and by
// doubling, and with the allocation `refuseAt` refused.
void compareKernels(char *text, const char *orig, std::size_t n, long refuseAt) {
  using kovhasp::ParseKernel;
  for (int mode = 0; mode < 16; ++mode) {
    const long refusal = mode & 8 ? refuseAt : -1;
    const int localOnly = mode & 1;
    const bool geometric = (mode & 2) != 0, withTexts = (mode & 4) != 0;
    kovhasp::core::LicenceTexts *refTexts = nullptr;
    bool refRefused;
    testheap::refuse(refusal);
    FeatList *ref = kovhasp::parsePageWith(ParseKernel::bytes, text, kovhasp::kFindLength, localOnly, geometric,
                                           withTexts ? &refTexts : nullptr, &refRefused);
    for (int k = 1; k <= static_cast<int>(kovhasp::bestParseKernel()); ++k) {
      kovhasp::core::LicenceTexts *texts = nullptr;
      bool refused;
      testheap::refuse(refusal);
      // Given the length the fetch would have found; the reference finds it.
      FeatList *list = kovhasp::parsePageWith(static_cast<ParseKernel>(k), text, std::strlen(text), localOnly,
                                              geometric, withTexts ? &texts : nullptr, &refused);
      FUZZ_CHECK(std::memcmp(text, orig, n + 1) == 0);
      if (!sameParse(ref, refTexts, refRefused, list, texts, refused)) {
        std::fprintf(stderr, "kernel %s differs from bytes (localOnly %d, geometric %d, texts %d)\n",
                     kovhasp::parseKernelName(static_cast<ParseKernel>(k)), localOnly, geometric, withTexts);
        std::abort();
      }
      kovhasp::heapFree(texts);
      kovhasp::heapFree(list);
    }
    kovhasp::heapFree(refTexts);
    kovhasp::heapFree(ref);
  }
  testheap::refuse(-1);
}

struct Page {
  char *text;
  const char *orig;
  std::size_t n;
  std::size_t closers;
};

// Parses the page, checks the list and that the page is unchanged.
FeatList *parsed(const Page &page, int localOnly) {
  FeatList *list = kovhasp::parseFeatTable(page.text, localOnly);
  FUZZ_CHECK(std::memcmp(page.text, page.orig, page.n + 1) == 0);
  if (list) checkList(list, localOnly, page.closers, testheap::lastSize());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const long refuseAt = data[0] % 32;
  const std::size_t n = size - 1;
  char *text = static_cast<char *>(std::malloc(n + 1));
  char *orig = static_cast<char *>(std::malloc(n + 1));
  FUZZ_CHECK(text && orig);
  std::memcpy(text, data + 1, n);
  text[n] = '\0';
  std::memcpy(orig, text, n + 1);

  // The parser stops at the first zero byte; only '}' before it count.
  Page page{text, orig, n, 0};
  for (const char *p = text; *p; ++p) page.closers += *p == '}';

  testheap::refuse(-1);
  compareKernels(text, orig, n, refuseAt);
  FeatList *all = parsed(page, 0);
  const long allocations = testheap::requests();
  FeatList *local = parsed(page, 1);
  FUZZ_CHECK(holdsRecordsOf(local, all, [](const FeatRecord &r, std::uint32_t) { return r.isloc != 0; }));
  if (all) fuzzq::checkQueries(all);
  if (local) fuzzq::checkQueries(local);

  // One refused allocation: the working block (the first) or the packed
  // list (the last) gives null; a refused growth keeps the records gathered
  // before it, 1 + 10 per growth granted.
  testheap::refuse(refuseAt);
  FeatList *cut = parsed(page, 0);
  testheap::refuse(-1);
  if (refuseAt >= allocations) {
    FUZZ_CHECK(holdsRecordsOf(cut, all, [](const FeatRecord &, std::uint32_t) { return true; }));
  } else if (refuseAt == 0 || refuseAt == allocations - 1) {
    FUZZ_CHECK(cut == nullptr);
  } else {
    const std::uint32_t kept = 1 + 10 * static_cast<std::uint32_t>(refuseAt - 1);
    FUZZ_CHECK(cut && cut->count == kept);
    FUZZ_CHECK(holdsRecordsOf(cut, all, [kept](const FeatRecord &, std::uint32_t i) { return i < kept; }));
  }

  kovhasp::heapFree(cut);
  kovhasp::heapFree(local);
  kovhasp::heapFree(all);
  FUZZ_CHECK(testheap::live() == 0);
  std::free(orig);
  std::free(text);
  return 0;
}
