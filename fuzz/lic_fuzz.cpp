// Licence text parser.  The value is copied into a heap block of exactly its
// size, with no terminator, so any read past it is caught.  The terms must
// be, field by field, the byte-at-a-time reference's, agree with the words
// the text holds, and the forms that leave the dates alone must leave them
// alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "lic_reference.h"
#include "scan/scan.h"

namespace {

bool holds(const char *p, std::size_t n, const char *word) {
  const std::size_t w = std::strlen(word);
  for (std::size_t i = 0; i + w <= n; ++i)
    if (std::memcmp(p + i, word, w) == 0) return true;
  return false;
}

bool isBefore(const LicDate &d) {
  return d.wday == -1 && d.mday == 0 && d.mon == 0 && d.year == 0 && d.hour == 0 && d.min == 0;
}

void checkDate(const LicDate &d) {
  FUZZ_CHECK(d.wday >= -1 && d.wday <= 6);
  FUZZ_CHECK(d.mon >= 0 && d.mon <= 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // malloc(0) may return null; one byte stands in, still never read.
  char *value = static_cast<char *>(std::calloc(size ? size : 1, 1));
  FUZZ_CHECK(value);
  if (size) std::memcpy(value, data, size);

  LicTerms out;
  std::memset(&out, 0x5A, sizeof out);  // what an earlier record left
  LicTerms untouched = out;
  kovhasp::parseLicText(value, static_cast<int>(size), &out);
  if (size) FUZZ_CHECK(std::memcmp(value, data, size) == 0);
  LicTerms want = untouched;
  kovhasp::reference::parseLicText(value, static_cast<int>(size), &want);
  FUZZ_CHECK(std::memcmp(&out, &want, sizeof out) == 0);

  const bool perpetual = size >= 9 && std::memcmp(value, "Perpetual", 9) == 0;
  const bool execution = !perpetual && size >= 9 && std::memcmp(value, "Execution", 9) == 0;
  if (perpetual || execution) {
    FUZZ_CHECK(out.kind == (perpetual ? LIC_PERPETUAL : LIC_EXECUTION));
    if (perpetual || !holds(value + 9, size - 9, ";")) FUZZ_CHECK(out.count == -1);
    FUZZ_CHECK(std::memcmp(&out.start, &untouched.start, sizeof out.start) == 0);
    FUZZ_CHECK(std::memcmp(&out.end, &untouched.end, sizeof out.end) == 0);
  } else {
    const bool period = holds(value, size, "Time Period");
    FUZZ_CHECK(out.kind == LIC_OTHER || out.kind == LIC_PERIOD);
    if (!period) {
      FUZZ_CHECK(out.kind == LIC_OTHER && out.count == -1);
      FUZZ_CHECK(isBefore(out.start) && isBefore(out.end));
    }
    if (out.kind == LIC_PERIOD) FUZZ_CHECK(holds(value, size, "Start:") || holds(value, size, "End:"));
    if (out.kind == LIC_OTHER) FUZZ_CHECK(isBefore(out.start) && isBefore(out.end));
    checkDate(out.start);
    checkDate(out.end);
  }

  std::free(value);
  return 0;
}
