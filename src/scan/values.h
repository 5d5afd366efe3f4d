// The readers of member values the parser converts: decimals, dotted
// addresses and access words.  Each reads exactly as the general rules of
// the page say; given `textEnd` (the text's terminating zero, before which
// every byte is readable), the forms the service writes are read a word at
// a time first, and anything else falls back to the general reader.
// Without textEnd only the general readers run: that is the reference.
#ifndef KOVHASP_SCAN_VALUES_H
#define KOVHASP_SCAN_VALUES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-bit DLL's baseline is SSE2, as today's Windows needs: its address
// reader uses it though the rest of the library is built for any i686.
// i386 Linux promises no SSE2 and reads addresses a word at a time.
#if defined(__SSE2__)
#define KOVHASP_VALUES_SSE2 1
#define KOVHASP_VALUES_TARGET
#elif defined(_WIN32) && defined(__i386__)
#define KOVHASP_VALUES_SSE2 1
#define KOVHASP_VALUES_TARGET __attribute__((target("sse2")))
#else
#define KOVHASP_VALUES_SSE2 0
#define KOVHASP_VALUES_TARGET
#endif

#if KOVHASP_VALUES_SSE2
#include <emmintrin.h>
#endif

#include "bytes.h"
#include "common/inet_addr.h"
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

// The four bytes at p as one little-endian word.
inline std::uint32_t word4(const char *p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

// ---------------------------------------------------------------------------
// Decimals.

// A byte of the result for each byte of w that is no ASCII digit: the high
// nibble not 3, or the low one above 9.  Its lowest set bit lies in the
// first such byte, in bits 4 to 7.
inline std::uint64_t nonDigits(std::uint64_t w) {
  return ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
         (((w & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0x1010101010101010u);
}

// Reads the decimal at v, a value of n bytes, as readSigned and
// readUnsigned do, when that is one to eight digits from v on and eight
// bytes are readable there (before textEnd, which may be null): no sign,
// no white space, no saturation.  The digits are found and added up as one
// word.  False, *out untouched, where this does not apply.
inline bool shortDecimal(const char *v, std::uint32_t n, const char *textEnd, std::uint32_t *out) {
  if (!textEnd || n - 1 >= 8 || textEnd - v < 8) return false;
  const std::uint64_t w = word8(v);
  // The value's end stops the digits too (nothing for eight bytes).
  const std::uint64_t stop = nonDigits(w) | (std::uint64_t{1} << (8 * n - 1) << 1);
  if (stop & 0xFF) return false;  // a sign, white space or nothing: the general reader's
  // The digits before the first stop, 1 to 8 of them: 8 when there is none.
  const std::uint32_t c =
      (static_cast<std::uint32_t>(__builtin_ctzll(stop | std::uint64_t{1} << 63)) >> 3) + (stop == 0);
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

// Each member's reader stores its value itself, so that where it is
// applied every call is the last thing done: nothing has to be kept across
// it, and the word-wise reading needs no registers saved.  The general
// readers are out of line.

__attribute__((noinline)) inline void readUnsignedTo(const char *v, std::uint32_t n, std::uint32_t *to) {
  *to = readUnsigned(v, v + n);
}
__attribute__((noinline)) inline void readSignedTo(const char *v, std::uint32_t n, std::int32_t *to) {
  const char *stop;
  *to = readSigned(v, v + n, &stop);
}
__attribute__((noinline)) inline void readFlagTo(const char *v, std::uint32_t n, std::uint8_t *to) {
  const char *stop;
  *to = readSigned(v, v + n, &stop) != 0;
}

// The `ndx` value [v, v + n) into *to: strtoul rules.
inline void unsignedValue(const char *v, std::uint32_t n, const char *textEnd, std::uint32_t *to) {
  if (!shortDecimal(v, n, textEnd, to)) readUnsignedTo(v, n, to);
}

// The `fid` value into *to: strtol rules.
inline void signedValue(const char *v, std::uint32_t n, const char *textEnd, std::int32_t *to) {
  std::uint32_t x;
  if (shortDecimal(v, n, textEnd, &x))
    *to = static_cast<std::int32_t>(x);  // at most 99999999
  else
    readSignedTo(v, n, to);
}

// The `isloc` and `unusable` values into *to: 1 when strtol reads no 0,
// else 0.
inline void flagValue(const char *v, std::uint32_t n, const char *textEnd, std::uint8_t *to) {
  std::uint32_t x;
  if (textEnd && n == 1 && isDigit(*v))
    *to = *v != '0';
  else if (shortDecimal(v, n, textEnd, &x))
    *to = x != 0;
  else
    readFlagTo(v, n, to);
}

// ---------------------------------------------------------------------------
// Dotted addresses.

// Which of the sixteen bytes at p are dots, digits and '0' (bit i for p[i]).
struct ByteKinds {
  unsigned dots, digits, zeros;
};

#if KOVHASP_VALUES_SSE2
KOVHASP_VALUES_TARGET inline ByteKinds byteKinds16(const char *p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));  // 0 to 9 for a digit
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())))};
}
#else
// The top bit of each byte of x that is zero.
inline std::uint64_t zeroBytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & low7) + low7) | x) & ~low7;
}

// The top bits of the eight bytes of `high` (nothing else set) as bits 0-7.
inline unsigned gather8(std::uint64_t high) { return static_cast<unsigned>((high * 0x0002040810204081u) >> 56); }

inline ByteKinds byteKinds16(const char *p) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu, ones = 0x0101010101010101u;
  ByteKinds k{0, 0, 0};
  for (int half = 0; half < 2; ++half) {
    const std::uint64_t d = word8(p + 8 * half) ^ (ones * '0');  // 0 to 9 for a digit
    const std::uint64_t digits = ~(((d & low7) + ones * (0x80 - 10)) | d) & ~low7;
    k.dots |= gather8(zeroBytes(d ^ (ones * ('.' ^ '0')))) << (8 * half);
    k.digits |= gather8(digits) << (8 * half);
    k.zeros |= gather8(zeroBytes(d)) << (8 * half);
  }
  return k;
}
#endif

// The value of one part of a plain address: the l digits (1 to 3) at p,
// where four bytes are readable.  As in shortDecimal(): the digits go to
// the top of a word, zeros below them and the bytes past them out of it;
// then pairs of digits, and the pairs, are added up.
inline unsigned addressPart(const char *p, unsigned l) {
  std::uint32_t t = (word4(p) & 0x0F0F0F0Fu) << (8 * (4 - l));
  t = t * 10 + (t >> 8);
  return ((t & 0x00FF00FFu) * (1 + (100u << 16))) >> 16;
}

// Reads the value [v, v + n) when it is a dotted address in its plain form,
// four decimal parts of 0 to 255 without leading zeros, into out (first
// octet first), exactly as inet_addr would, with sixteen bytes readable at
// v (before textEnd, which may be null).  The dots and digits are found in
// those sixteen bytes at once.  False, out untouched, for any other text,
// which inet_addr itself must judge (octal, hex, fewer parts, white space).
KOVHASP_VALUES_TARGET inline bool plainAddress(const char *v, std::uint32_t n, const char *textEnd,
                                               std::uint8_t out[4]) {
  if (!textEnd || n - 7 > 15 - 7 || textEnd - v < 16) return false;
  const ByteKinds k = byteKinds16(v);
  const unsigned all = (1u << n) - 1;
  const unsigned dots = k.dots & all, digits = k.digits & all;
  const unsigned two = dots & (dots - 1), three = two & (two - 1);  // the dots but the first, the first two
  const unsigned starts = (dots << 1 | 1) & all;                    // each part's first byte
  // Digits and dots only, three dots, none at either end or beside
  // another, no run of four digits, no '0' followed by a digit at a part's
  // start.  Then each part has one to three digits.
  const unsigned odd = ((dots | digits) ^ all) | (three == 0) | (three & (three - 1)) |
                       (dots & (dots << 1 | 1 | 1u << (n - 1))) | (digits & digits >> 1 & digits >> 2 & digits >> 3) |
                       (k.zeros & starts & digits >> 1);
  if (odd) return false;
  const unsigned d1 = static_cast<unsigned>(__builtin_ctz(dots)), d2 = static_cast<unsigned>(__builtin_ctz(two)),
                 d3 = static_cast<unsigned>(__builtin_ctz(three));
  // A part reads four bytes from its first, all of them among the sixteen:
  // the last part starts by v[12], the three before it with their dots
  // taking at most twelve bytes.
  const unsigned a = addressPart(v, d1), b = addressPart(v + d1 + 1, d2 - d1 - 1),
                 c = addressPart(v + d2 + 1, d3 - d2 - 1), d = addressPart(v + d3 + 1, n - 1 - d3);
  if ((a | b | c | d) > 255) return false;
  out[0] = static_cast<std::uint8_t>(a);
  out[1] = static_cast<std::uint8_t>(b);
  out[2] = static_cast<std::uint8_t>(c);
  out[3] = static_cast<std::uint8_t>(d);
  return true;
}

// The `ip` value [v, v + n) as inet_addr reads it, into out (first octet
// first).  Unless it is a plain address, the byte after the value, which
// lies inside the text, is made the value's end for a moment.
KOVHASP_VALUES_TARGET __attribute__((noinline)) inline void addressValue(char *v, std::uint32_t n, const char *textEnd,
                                                                         std::uint8_t out[4]) {
  if (plainAddress(v, n, textEnd, out)) return;
  const char saved = v[n];
  v[n] = '\0';
  const std::uint32_t addr = inetAddr(v);  // network order: first octet first
  v[n] = saved;
  std::memcpy(out, &addr, 4);
}

// ---------------------------------------------------------------------------
// Access words.

// White space as isspace has it in the C locale.
constexpr bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether [w, w + n) holds the n bytes of `word`.
constexpr bool sameBytes(const char *w, std::size_t n, const char *word, std::size_t wordLen) {
  if (n != wordLen) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (w[i] != word[i]) return false;
  return true;
}

// The ACC_ flags of the access value [p, end), word by word: Loc, Net and
// Disp, separated by white space; other words count for nothing.
constexpr std::uint16_t accessWords(const char *p, const char *end) {
  std::uint16_t acc = 0;
  while (p < end) {
    while (p < end && isWhite(*p)) ++p;
    const char *w = p;
    while (p < end && !isWhite(*p)) ++p;
    const std::size_t n = static_cast<std::size_t>(p - w);
    if (sameBytes(w, n, "Loc", 3))
      acc |= ACC_LOC;
    else if (sameBytes(w, n, "Net", 3))
      acc |= ACC_NET;
    else if (sameBytes(w, n, "Disp", 4))
      acc |= ACC_DISP;
  }
  return acc;
}

// accessWords() into *to, out of line.
__attribute__((noinline)) inline void accessWordsTo(const char *v, std::uint32_t n, std::uint16_t *to) {
  *to = accessWords(v, v + n);
}

// The slot of an access value of n bytes whose first byte is `first` in
// the table of the forms the service writes: distinct for each of them.
constexpr unsigned accessSlot(std::uint32_t n, char first) { return (n + (static_cast<unsigned>(first) & 2)) & 15; }

// The access values the service writes, whole, by their slots: the first
// eight bytes and the next four as word8() and word4() read them, zero
// past the value; the value's length (0: no form); its flags, as the word
// by word reading gives them.
struct AccessForms {
  std::uint64_t head[16];
  std::uint32_t tail[16];
  std::uint8_t len[16];
  std::uint8_t flags[16];
  bool distinct;
  constexpr AccessForms() : head(), tail(), len(), flags(), distinct(true) {
    const char *const forms[] = {"Loc", "Net", "Disp", "Loc Net", "Loc Disp", "Net Disp", "Loc Net Disp"};
    for (const char *form : forms) {
      std::uint32_t n = 0;
      while (form[n]) ++n;
      const unsigned at = accessSlot(n, form[0]);
      distinct = distinct && len[at] == 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t byte = static_cast<unsigned char>(form[i]);
        if (i < 8)
          head[at] |= byte << (8 * i);
        else
          tail[at] |= static_cast<std::uint32_t>(byte << (8 * (i - 8)));
      }
      len[at] = static_cast<std::uint8_t>(n);
      flags[at] = static_cast<std::uint8_t>(accessWords(form, form + n));
    }
  }
};
inline constexpr AccessForms kAccessForms{};
static_assert(kAccessForms.distinct, "two access forms share a slot");

// The `acc` value [v, v + n) into *to: the ACC_ flags of its words.  With
// twelve bytes readable at v (before textEnd, which may be null), a form
// the service writes is known by one compare of its words.
inline void accessValue(const char *v, std::uint32_t n, const char *textEnd, std::uint16_t *to) {
  if (textEnd && n - 1 < 12 && textEnd - v >= 12) {
    const unsigned at = accessSlot(n, *v);
    const std::uint32_t inHead = n < 8 ? n : 8;  // 1 to 8
    const std::uint64_t head = word8(v) & (~std::uint64_t{0} >> (64 - 8 * inHead));
    const std::uint32_t tail = word4(v + 8) & static_cast<std::uint32_t>((std::uint64_t{1} << (8 * (n - inHead))) - 1);
    if (((kAccessForms.head[at] ^ head) | (kAccessForms.tail[at] ^ tail) | (kAccessForms.len[at] ^ n)) == 0) {
      *to = kAccessForms.flags[at];
      return;
    }
  }
  accessWordsTo(v, n, to);
}

}  // namespace kovhasp

#endif
