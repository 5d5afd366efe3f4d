// Byte classes and number reading for the page text.  ASCII only: a byte of
// 0x80 or above is neither a letter, a digit nor white space, whatever the
// C library's locale says.
#ifndef KOVHASP_SCAN_BYTES_H
#define KOVHASP_SCAN_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovhasp {

enum : std::uint8_t {
  kWord = 1,        // letter, digit or '_': continues an unquoted token
  kTokenStart = 2,  // kWord or a quote: starts a token
  kSpace = 4,       // space, \t, \n, \v, \f, \r
  kEnd = 8,         // the zero byte that ends a text
  kColon = 16,      // ':'
  kSeparator = 32,  // ',' or '}': ends a member
};

struct ByteClasses {
  std::uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) {
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      std::uint8_t v = 0;
      if (word) v |= kWord | kTokenStart;
      if (c == '"' || c == '\'') v |= kTokenStart;
      if (c == ' ' || (c >= '\t' && c <= '\r')) v |= kSpace;
      if (c == 0) v |= kEnd;
      if (c == ':') v |= kColon;
      if (c == ',' || c == '}') v |= kSeparator;
      of[c] = v;
    }
  }
};
inline constexpr ByteClasses kByteClasses{};

inline bool hasClass(char c, std::uint8_t cls) { return (kByteClasses.of[static_cast<unsigned char>(c)] & cls) != 0; }
// The first byte from p of a class in `stop`, which must include kEnd (so
// the text's terminating zero ends the search) and the class of `expected`:
// the byte a well-formed page has here, tested first to spare the table
// look-up in the common case.
inline char *skipUntil(char *p, char expected, std::uint8_t stop) {
  if (*p == expected) return p;
  while (!hasClass(*p, stop)) ++p;
  return p;
}
inline bool isSpace(char c) { return hasClass(c, kSpace); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal from [p, end) as strtol/strtoul do with a 32-bit long:
// white space, an optional sign, digits.  On return *neg says whether a minus
// sign was read; the result is the digits' value, which stops growing once
// it passes 2^32 - 1.  *stop gets the end of the digits, or p itself when
// there are none.
inline std::uint64_t readMagnitude(const char *p, const char *end, bool *neg, const char **stop) {
  const char *q = p;
  while (q < end && isSpace(*q)) ++q;
  *neg = false;
  if (q < end && (*q == '+' || *q == '-')) *neg = (*q++ == '-');
  const char *digits = q;
  std::uint64_t mag = 0;
  for (; q < end && isDigit(*q); ++q) {
    if (mag <= 0xFFFFFFFFu) mag = mag * 10 + static_cast<unsigned>(*q - '0');
  }
  *stop = (q == digits) ? p : q;
  return mag;
}

// strtol with a 32-bit long: saturates at INT32_MIN and INT32_MAX.
inline std::int32_t readSigned(const char *p, const char *end, const char **stop) {
  bool neg;
  std::uint64_t mag = readMagnitude(p, end, &neg, stop);
  if (neg) return mag >= 0x80000000u ? INT32_MIN : -static_cast<std::int32_t>(mag);
  return mag > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(mag);
}

// strtoul with a 32-bit long: a minus sign negates modulo 2^32, too many
// digits give 2^32 - 1.
inline std::uint32_t readUnsigned(const char *p, const char *end) {
  bool neg;
  const char *stop;
  std::uint64_t mag = readMagnitude(p, end, &neg, &stop);
  if (mag > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  std::uint32_t v = static_cast<std::uint32_t>(mag);
  return neg ? 0u - v : v;
}

// The first byte equal to c in [p, end), or end.  Reads nothing outside
// [p, end): sixteen bytes at a time with SSE2, else eight as one word,
// while that many remain; then one at a time.
inline char *findByte(char *p, char *end, char c) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, pattern)));
    if (hit != 0) return p + __builtin_ctz(hit);
    p += 16;
  }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t x = w ^ pattern;  // a zero byte where w holds c
    // The lowest byte with its top bit set here is the first zero byte of x;
    // bytes above it may be flagged falsely, so only the lowest counts.
    const std::uint64_t hit = (x - ones) & ~x & (ones << 7);
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
#endif
  while (p != end && *p != c) ++p;
  return p;
}

}  // namespace kovhasp

#endif
