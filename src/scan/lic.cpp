// Licence text parser: "Perpetual", "Execution ...;N" and
// "Time Period (N ...) Start: Www Mmm D, YYYY HH:MM End: ...".
//
// The texts are short and of a few shapes, so the reader works eight bytes
// at a time where it can: the fixed words are compared as words, a search
// tries eight places at once, a day or month name is found by a hash of its
// three bytes and checked by one compare, a count of up to three digits is
// read in one step, and a date as the licence manager writes it is checked
// and read with no loop.  Nothing outside the value is read: where fewer
// than eight bytes remain, the word is the value's last eight shifted down,
// with zero bytes (which no rule takes) past the end.  Every word-at-a-time
// step therefore needs a value of at least eight bytes, which each form's
// fixed word guarantees.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "scan.h"

namespace kovhasp {
namespace {

using Word = std::uint64_t;
constexpr Word kOnes = 0x0101010101010101u;
constexpr Word kHighs = kOnes * 0x80;
constexpr Word kLows = ~kHighs;

// The first n bytes of s as read by load(): the first in the low byte.
constexpr Word wordOf(const char *s, int n) {
  Word w = 0;
  for (int i = n; i-- > 0;) w = w << 8 | static_cast<unsigned char>(s[i]);
  return w;
}

// The eight bytes at p, the first in the low byte.
inline Word load(const char *p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The eight bytes at p, those at or past end read as zero.  Where fewer
// than eight remain, reads [end - 8, end): the value holds eight bytes.
inline Word loadUntil(const char *p, const char *end) {
  const std::ptrdiff_t left = end - p;
  if (left >= 8) return load(p);
  return load(end - 8) >> 1 >> (63 - 8 * left);  // drops the 8 - left bytes before p
}

// 0x80 in each byte of w that is zero, and nothing in the others.
inline Word zeroBytes(Word w) { return ~(((w & kLows) + kLows) | w) & kHighs; }

// 0x80 in each byte of w that is not an ASCII digit, and nothing in the
// others.  Each byte's seven low bits are compared alone, so no carry
// crosses into the next byte.
inline Word nonDigits(Word w) {
  const Word low = w & kLows;
  const Word atLeastZero = low + kOnes * (0x80 - '0');
  const Word pastNine = low + kOnes * (0x80 - '9' - 1);
  return (~atLeastZero | pastNine | w) & kHighs;
}

// The place of the byte that holds the lowest bit set in hit (not zero).
inline int byteOf(Word hit) { return __builtin_ctzll(hit) >> 3; }

// A number read, and where its digits end.
struct Number {
  const char *end;  // past the digits, or where the reading began when there are none
  std::int32_t value;
};

// strtol with a 32-bit long, as readSigned(): white space, a sign, digits,
// saturating at INT32_MIN and INT32_MAX.  Either sign saturates from 2^31
// on, so a value that reaches it only sets `big`.
inline Number readNumber(const char *p, const char *end) {
  const char *q = p;
  bool neg = false;
  if (q < end && !isDigit(*q)) {  // white space, a sign, or no number
    while (q < end && isSpace(*q)) ++q;
    if (q < end && (*q == '+' || *q == '-')) neg = (*q++ == '-');
  }
  const char *digits = q;
  std::uint32_t v = 0;
  bool big = false;
  for (; q < end && isDigit(*q); ++q) {
    const auto d = static_cast<std::uint32_t>(*q - '0');
    if (v < 214748364u || (v == 214748364u && d < 8)) {
      v = v * 10 + d;
    } else {
      big = true;  // v means nothing from here on
    }
  }
  if (q == digits) return {p, 0};
  if (big) return {q, neg ? INT32_MIN : INT32_MAX};
  return {q, neg ? -static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v)};
}

// readNumber(p, end).value, where the end is not wanted: up to three digits
// right at p in one step, with no branch on how many, anything else by
// readNumber().
inline std::int32_t readCount(const char *p, const char *end) {
  auto w = static_cast<std::uint32_t>(loadUntil(p, end));
  const auto non = static_cast<std::uint32_t>(nonDigits(w));
  if ((non & 0xFF) || !non) return readNumber(p, end).value;
  // The digits to the top, zeros before them, then joined in pairs and fours.
  w = (w & 0x0F0F0F0Fu) << (32 - 8 * byteOf(non));
  w = (w * 10 + (w >> 8)) & 0x00FF00FFu;
  return static_cast<std::int32_t>((w * 100 + (w >> 16)) & 0xFFFFu);
}

// The first c in [p, end), or null; c is not zero.
inline const char *findChar(const char *p, const char *end, char c) {
  const Word pattern = kOnes * static_cast<unsigned char>(c);
  for (; p < end; p += end - p >= 8 ? 8 : end - p) {
    if (const Word hit = zeroBytes(loadUntil(p, end) ^ pattern)) return p + byteOf(hit);
  }
  return nullptr;
}

// The first place in [p, end) where the n bytes of word stand (n >= 2, no
// zero byte among them), or null.  Eight places are tried at once; those
// whose first and last bytes match are compared whole.  Past the end the
// loads read zeros, which match neither, so every hit lies inside.
inline const char *findWord(const char *p, const char *end, const char *word, std::size_t n) {
  const Word first = kOnes * static_cast<unsigned char>(word[0]);
  const Word last = kOnes * static_cast<unsigned char>(word[n - 1]);
  const auto places = static_cast<std::ptrdiff_t>(n);
  while (end - p >= places) {
    Word hit = zeroBytes((loadUntil(p, end) ^ first) | (loadUntil(p + places - 1, end) ^ last));
    for (; hit; hit &= hit - 1) {
      const char *at = p + byteOf(hit);
      if (std::memcmp(at + 1, word + 1, n - 2) == 0) return at;
    }
    if (end - p < places + 8) break;
    p += 8;
  }
  return nullptr;
}

// Days first, then months: indexes 0..6 and 7..18.
constexpr char kDateNames[19][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Jan", "Feb", "Mar",
                                    "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The names by a perfect hash of their three bytes into 32 slots.  A slot
// holds a name's bytes with its index in the top byte; an empty one holds
// the first name, which hashes elsewhere, so three bytes match at most the
// slot of their own name.
constexpr std::uint32_t kNameHash = 283491;
constexpr unsigned slotOf(std::uint32_t three) { return static_cast<std::uint32_t>(three * kNameHash) >> 27; }

constexpr std::uint32_t threeOf(int name) { return static_cast<std::uint32_t>(wordOf(kDateNames[name], 3)); }

constexpr bool namesApart() {
  for (int i = 0; i < 19; ++i)
    for (int j = 0; j < i; ++j)
      if (slotOf(threeOf(i)) == slotOf(threeOf(j))) return false;
  return true;
}
static_assert(namesApart(), "two names share a slot");

struct NameSlots {
  std::uint32_t of[32];
  constexpr NameSlots() : of() {
    for (std::uint32_t &slot : of) slot = threeOf(0);  // the first name, index 0
    for (int i = 0; i < 19; ++i) of[slotOf(threeOf(i))] = threeOf(i) | static_cast<std::uint32_t>(i) << 24;
  }
};
constexpr NameSlots kNameSlots{};

// The index in kDateNames of the name that starts w, or -1.
inline int nameIndex(Word w) {
  const std::uint32_t three = static_cast<std::uint32_t>(w) & 0xFFFFFF;
  const std::uint32_t slot = kNameSlots.of[slotOf(three)];
  return (slot & 0xFFFFFF) == three ? static_cast<int>(slot >> 24) : -1;
}

const char *skipSpace(const char *p, const char *end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

void resetDate(LicDate *d) {
  d->wday = -1;
  d->mday = d->mon = d->year = d->hour = d->min = 0;
}

// The date as the licence manager writes it, " Www Mmm D, YYYY H:MM" with
// one space first and a day and an hour of one or two digits, read from s
// with no loop: returns its end with *d filled, or null with *d untouched
// where the text departs from that shape in any byte (readDate() then reads
// it).  Where it returns an end, readDate() would read the same.
const char *readUsualDate(const char *s, const char *end, LicDate *d) {
  if (end - s < 21) return nullptr;  // the shortest such date
  const Word names = load(s);        // " Www Mmm"
  const int day = nameIndex(names >> 8), month = nameIndex(names >> 40);
  const int k1 = isDigit(s[10]);  // a second digit of the day
  const char *comma = s + 10 + k1;
  const char *hour = comma + 7;
  const int k2 = isDigit(hour[1]);  // a second digit of the hour: at most s[19]
  const char *colon = hour + 1 + k2;
  const auto digit = [](char c) { return static_cast<std::int32_t>(c - '0'); };
  const bool usual = (names & 0x000000FF000000FFu) == 0x0000002000000020u && day >= 0 && day < 7 && month >= 7 &&
                     s[8] == ' ' && isDigit(s[9]) && comma[0] == ',' && comma[1] == ' ' && isDigit(comma[2]) &&
                     isDigit(comma[3]) && isDigit(comma[4]) && isDigit(comma[5]) && comma[6] == ' ' &&
                     isDigit(hour[0]) && *colon == ':' && end - colon >= 3 && isDigit(colon[1]) && isDigit(colon[2]) &&
                     (end - colon == 3 || !isDigit(colon[3]));
  if (!usual) return nullptr;
  d->wday = day;
  d->mon = month - 7;
  d->mday = k1 ? digit(s[9]) * 10 + digit(s[10]) : digit(s[9]);
  d->year = (digit(comma[2]) * 10 + digit(comma[3])) * 100 + digit(comma[4]) * 10 + digit(comma[5]);
  d->hour = k2 ? digit(hour[0]) * 10 + digit(hour[1]) : digit(hour[0]);
  d->min = digit(colon[1]) * 10 + digit(colon[2]);
  return colon + 3;
}

// Reads "Www Mmm D, YYYY HH:MM" from p; every part may be missing.  Returns
// the end of the date.
const char *readDate(const char *p, const char *end, LicDate *d) {
  p = skipSpace(p, end);
  int i = nameIndex(loadUntil(p, end));
  if (i >= 0 && i < 7) {
    d->wday = i;
    p += 3;
  }
  p = skipSpace(p, end);
  i = nameIndex(loadUntil(p, end));
  if (i >= 7) {
    d->mon = i - 7;
    p += 3;
  }
  Number n = readNumber(p, end);
  d->mday = n.value;
  p = n.end;
  while (p < end && (isSpace(*p) || *p == ',')) ++p;
  n = readNumber(p, end);
  d->year = n.value;
  n = readNumber(skipSpace(n.end, end), end);
  d->hour = n.value;
  p = n.end;
  if (p < end && *p == ':') ++p;
  n = readNumber(p, end);
  d->min = n.value;
  return n.end;
}

}  // namespace

void resetLicTerms(LicTerms *out) {
  out->kind = LIC_OTHER;
  out->count = -1;
  resetDate(&out->start);
  resetDate(&out->end);
}

void parseLicText(const char *value, int length, LicTerms *out) {
  const char *end = value + (length > 0 ? length : 0);

  if (length >= 9) {
    const Word head = load(value), tail = load(value + 1);
    if (head == wordOf("Perpetua", 8) && tail == wordOf("erpetual", 8)) {
      out->kind = LIC_PERPETUAL;
      out->count = -1;
      return;
    }
    if (head == wordOf("Executio", 8) && tail == wordOf("xecution", 8)) {
      out->kind = LIC_EXECUTION;
      out->count = -1;
      if (const char *semi = findChar(value + 9, end, ';')) out->count = readCount(semi + 1, end);
      return;
    }
  }

  resetLicTerms(out);
  if (length < 11) return;  // too short for "Time Period"
  const char *p = value;
  if (load(value) != wordOf("Time Per", 8) || load(value + 3) != wordOf("e Period", 8)) {
    p = findWord(value, end, "Time Period", 11);
    if (!p) return;
  }
  p = skipSpace(p + 11, end);
  // "Start:" and "End:" are sought from here rather than from the count's
  // end: none of the count's bytes ('(', white space, a sign, digits) can
  // begin either word, so the first of each is the same, and the search
  // need not wait for the digits.
  if (p < end && *p == '(') out->count = readCount(p + 1, end);
  if (const char *start = findWord(p, end, "Start:", 6)) {
    p = readUsualDate(start + 6, end, &out->start);
    if (!p) p = readDate(start + 6, end, &out->start);
    out->kind = LIC_PERIOD;
  }
  // The usual text has " End:" right after the start date: then the first
  // "End:" is the one after the space, found with one compare.
  const char *fin = (loadUntil(p, end) & 0xFFFFFFFFFFu) == wordOf(" End:", 5) ? p + 1 : findWord(p, end, "End:", 4);
  if (fin) {
    if (!readUsualDate(fin + 4, end, &out->end)) readDate(fin + 4, end, &out->end);
    out->kind = LIC_PERIOD;
  }
}

}  // namespace kovhasp
