// The readers of member values the parser converts: decimals, dotted
// addresses and access words, each exactly as the general rules of the
// page read them, with shortcuts for the forms the service writes.
#ifndef KOVHASP_SCAN_VALUES_H
#define KOVHASP_SCAN_VALUES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "kovhasp.h"

namespace kovhasp {

// The eight bytes at p as one little-endian word.
inline std::uint64_t word8(const char *p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The ACC_ flags of the `acc` value [p, end): its words Loc, Net and Disp.
inline std::uint16_t accessFlags(const char *p, const char *end) {
  // The forms the service writes, whole, before the word by word reading.
  switch (end - p) {
    case 3:
      if (std::memcmp(p, "Loc", 3) == 0) return ACC_LOC;
      if (std::memcmp(p, "Net", 3) == 0) return ACC_NET;
      break;
    case 7:
      if (std::memcmp(p, "Loc Net", 7) == 0) return ACC_LOC | ACC_NET;
      break;
    case 8:
      if (std::memcmp(p, "Loc Disp", 8) == 0) return ACC_LOC | ACC_DISP;
      if (std::memcmp(p, "Net Disp", 8) == 0) return ACC_NET | ACC_DISP;
      break;
    case 12:
      if (std::memcmp(p, "Loc Net Disp", 12) == 0) return ACC_LOC | ACC_NET | ACC_DISP;
      break;
    default: break;
  }
  std::uint16_t acc = 0;
  while (p < end) {
    while (p < end && isSpace(*p)) ++p;
    const char *w = p;
    while (p < end && !isSpace(*p)) ++p;
    std::size_t n = static_cast<std::size_t>(p - w);
    if (n == 3 && std::memcmp(w, "Loc", 3) == 0)
      acc |= ACC_LOC;
    else if (n == 3 && std::memcmp(w, "Net", 3) == 0)
      acc |= ACC_NET;
    else if (n == 4 && std::memcmp(w, "Disp", 4) == 0)
      acc |= ACC_DISP;
  }
  return acc;
}

// Reads the decimal at v, a value of n bytes, as readSigned and
// readUnsigned do, when that is one to eight digits from v on and eight
// bytes are readable there (before textEnd, which may be null): no sign,
// no white space, no saturation.  The digits are found and added up as one
// word.  False, *out untouched, where this does not apply.
inline bool shortDecimal(const char *v, std::uint32_t n, const char *textEnd, std::uint32_t *out) {
  if (!textEnd || n - 1 >= 8 || textEnd - v < 8 || !isDigit(*v)) return false;
  const std::uint64_t w = word8(v);
  // A non-zero byte where w holds no digit: high nibble not 3, or low one
  // above 9.
  const std::uint64_t bad = ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                            (((w & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0x1010101010101010u);
  const std::uint32_t run = bad ? static_cast<std::uint32_t>(__builtin_ctzll(bad)) >> 3 : 8;
  const std::uint32_t c = run < n ? run : n;  // at least 1: *v is a digit
  // The c digits at the top of the word, zeros (leading) below them; then
  // pairs, fours and eights of digits added up.
  std::uint64_t d = (w & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - c));
  d = d * 10 + (d >> 8);
  d = ((d & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
       ((d >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
      32;
  *out = static_cast<std::uint32_t>(d);
  return true;
}

// Reads [p, end) when it is a dotted address in its plain form, four
// decimal parts of 0 to 255 without leading zeros, into out (first octet
// first), exactly as inet_addr would.  False for any other text, which
// inet_addr itself must judge (octal, hex, fewer parts, trailing bytes).
inline bool plainAddress(const char *p, const char *end, std::uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (p == end || *p++ != '.')) return false;
    const char *digits = p;
    unsigned v = 0;
    while (p != end && isDigit(*p) && p - digits < 3) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    const std::ptrdiff_t n = p - digits;
    if (n == 0 || (n > 1 && *digits == '0') || v > 255) return false;
    out[part] = static_cast<std::uint8_t>(v);
  }
  return p == end;
}

}  // namespace kovhasp

#endif
