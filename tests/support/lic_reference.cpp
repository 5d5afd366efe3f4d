// The byte-at-a-time licence text reader, kept whole with its own number and
// search helpers so that nothing the library changes can move it.
#include "lic_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kovhasp {
namespace reference {
namespace {

// Days first, then months: indexes 0..6 and 7..18.
constexpr char kDateNames[19][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Jan", "Feb", "Mar",
                                    "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strtol with a 32-bit long over [p, end): white space, a sign, digits;
// saturates at INT32_MIN and INT32_MAX; *stop is p when there are no digits.
std::int32_t readSigned(const char *p, const char *end, const char **stop) {
  const char *q = p;
  while (q < end && isSpace(*q)) ++q;
  bool neg = false;
  if (q < end && (*q == '+' || *q == '-')) neg = (*q++ == '-');
  const char *digits = q;
  std::uint64_t mag = 0;
  for (; q < end && isDigit(*q); ++q) {
    if (mag <= 0xFFFFFFFFu) mag = mag * 10 + static_cast<unsigned>(*q - '0');
  }
  *stop = (q == digits) ? p : q;
  if (neg) return mag >= 0x80000000u ? INT32_MIN : -static_cast<std::int32_t>(mag);
  return mag > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(mag);
}

// First place in [p, end) where the n bytes of `word` stand, or null.
const char *findBytes(const char *p, const char *end, const char *word, std::size_t n) {
  while (static_cast<std::size_t>(end - p) >= n) {
    const void *hit = std::memchr(p, word[0], static_cast<std::size_t>(end - p) - n + 1);
    if (!hit) return nullptr;
    p = static_cast<const char *>(hit);
    if (std::memcmp(p, word, n) == 0) return p;
    ++p;
  }
  return nullptr;
}

const char *skipSpace(const char *p, const char *end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

// Index among kDateNames[first, first + n) of the three bytes at p, or -1.
int nameAt(const char *p, const char *end, int first, int n) {
  if (end - p < 3) return -1;
  for (int i = 0; i < n; ++i)
    if (std::memcmp(p, kDateNames[first + i], 3) == 0) return i;
  return -1;
}

void resetDate(LicDate *d) {
  d->wday = -1;
  d->mday = d->mon = d->year = d->hour = d->min = 0;
}

// Reads "Www Mmm D, YYYY HH:MM" from p; every part may be missing.  Returns
// the end of the date.
const char *readDate(const char *p, const char *end, LicDate *d) {
  p = skipSpace(p, end);
  int i = nameAt(p, end, 0, 7);
  if (i >= 0) {
    d->wday = i;
    p += 3;
  }
  p = skipSpace(p, end);
  i = nameAt(p, end, 7, 12);
  if (i >= 0) {
    d->mon = i;
    p += 3;
  }
  d->mday = readSigned(p, end, &p);
  while (p < end && (isSpace(*p) || *p == ',')) ++p;
  d->year = readSigned(p, end, &p);
  p = skipSpace(p, end);
  d->hour = readSigned(p, end, &p);
  if (p < end && *p == ':') ++p;
  d->min = readSigned(p, end, &p);
  return p;
}

bool startsWith(const char *p, const char *end, const char *word, std::size_t n) {
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

}  // namespace

void parseLicText(const char *value, int length, LicTerms *out) {
  const char *end = value + (length > 0 ? length : 0);
  const char *stop;

  if (startsWith(value, end, "Perpetual", 9)) {
    out->kind = LIC_PERPETUAL;
    out->count = -1;
    return;
  }
  if (startsWith(value, end, "Execution", 9)) {
    out->kind = LIC_EXECUTION;
    out->count = -1;
    const char *semi = findBytes(value + 9, end, ";", 1);
    if (semi) out->count = readSigned(semi + 1, end, &stop);
    return;
  }

  out->kind = LIC_OTHER;
  out->count = -1;
  resetDate(&out->start);
  resetDate(&out->end);
  const char *p = findBytes(value, end, "Time Period", 11);
  if (!p) return;
  p = skipSpace(p + 11, end);
  if (p < end && *p == '(') {
    ++p;
    out->count = readSigned(p, end, &p);
  }
  if (const char *start = findBytes(p, end, "Start:", 6)) {
    p = readDate(start + 6, end, &out->start);
    out->kind = LIC_PERIOD;
  }
  if (const char *fin = findBytes(p, end, "End:", 4)) {
    readDate(fin + 4, end, &out->end);
    out->kind = LIC_PERIOD;
  }
}

}  // namespace reference
}  // namespace kovhasp
