// Feature table parser.  The first byte picks localOnly (its low bit); the
// rest is the page, copied into a heap block of exactly its size plus the
// terminating zero, so a read past that zero is caught.  The finished list
// is walked and every layout promise checked; the page must come back as it
// went in.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "common/heap.h"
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

void checkList(const FeatList *list, int localOnly, std::size_t closers) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const int localOnly = data[0] & 1;
  const std::size_t n = size - 1;
  char *text = static_cast<char *>(std::malloc(n + 1));
  char *orig = static_cast<char *>(std::malloc(n + 1));
  FUZZ_CHECK(text && orig);
  std::memcpy(text, data + 1, n);
  text[n] = '\0';
  std::memcpy(orig, text, n + 1);

  // The parser stops at the first zero byte; only '}' before it count.
  std::size_t closers = 0;
  for (const char *p = text; *p; ++p) closers += *p == '}';

  FeatList *list = kovhasp::parseFeatTable(text, localOnly);
  FUZZ_CHECK(std::memcmp(text, orig, n + 1) == 0);
  if (list) checkList(list, localOnly, closers);

  kovhasp::heapFree(list);
  std::free(orig);
  std::free(text);
  return 0;
}
