#include "render/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kovhasp::tool {

namespace {

struct CodeRange {
  unsigned long lo, hi;
};

#include "render/width.inc"

template <std::size_t N>
bool within(const CodeRange (&table)[N], unsigned long cp) {
  const CodeRange *r = std::upper_bound(std::begin(table), std::end(table), cp,
                                        [](unsigned long c, const CodeRange &range) { return c < range.lo; });
  return r != std::begin(table) && cp <= (r - 1)->hi;
}

// Code points a terminal would act on or show as nothing: C0 and C1
// controls, DEL, format characters such as the bidirectional controls, and
// line and paragraph separators.
bool escapedOnTerminal(unsigned long cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xAD && within(kFormat, cp));
}

bool continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return b >= lo && b <= hi; }

const char kHex[] = "0123456789abcdef";

void appendHexByte(std::string &out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

constexpr unsigned long kReplacement = 0xFFFD;

}  // namespace

// Needs i < s.size(). i moves on by at least one byte even for -1, so loops over a text come to an
// end. The byte that does not fit is left for the next call: E2 82 41 gives -1 for the first two
// bytes, then 'A'.
long nextCodePoint(std::string_view s, std::size_t &i) {
  const unsigned char b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  long cp;
  // C0 and C1 could only begin overlong forms, so they end in -1 like stray continuation bytes and
  // F5 to FF.
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  // A narrowed range holds for the second byte only, hence the reset. For E2 82 AC, cp goes from 2
  // to 0x82 to 0x20AC.
  for (int k = 0; k < more; ++k, lo = 0x80, hi = 0xBF) {
    if (i >= s.size() || !continuation(static_cast<unsigned char>(s[i]), lo, hi)) return -1;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

namespace {

char *writeU16(char *out, unsigned long u) {
  *out++ = '\\';
  *out++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(u >> shift) & 15];
  return out;
}

char *writeTwo(char *out, char a, char b) {
  out[0] = a;
  out[1] = b;
  return out + 2;
}

// Copies the run of printable ASCII but quote and backslash that starts at i,
// which both formats write as it is; advances out and i past it.  False when
// the byte at i starts no such run.
bool copyPlainRun(char *&out, std::string_view s, std::size_t &i) {
  std::size_t plain = i;
  while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '"' && s[plain] != '\\') ++plain;
  if (plain == i) return false;
  std::memcpy(out, s.data() + i, plain - i);
  out += plain - i;
  i = plain;
  return true;
}

}  // namespace

char *writeJson(char *out, std::string_view s) {
  *out++ = '"';
  for (std::size_t i = 0; i < s.size();) {
    if (copyPlainRun(out, s, i)) continue;
    long cp = nextCodePoint(s, i);
    switch (cp) {
      case '"': out = writeTwo(out, '\\', '"'); continue;
      case '\\': out = writeTwo(out, '\\', '\\'); continue;
      case '\b': out = writeTwo(out, '\\', 'b'); continue;
      case '\f': out = writeTwo(out, '\\', 'f'); continue;
      case '\n': out = writeTwo(out, '\\', 'n'); continue;
      case '\r': out = writeTwo(out, '\\', 'r'); continue;
      case '\t': out = writeTwo(out, '\\', 't'); continue;
      default: break;
    }
    unsigned long u = cp < 0 ? kReplacement : static_cast<unsigned long>(cp);
    if (u < 0x10000) {
      out = writeU16(out, u);
    } else {  // a surrogate pair
      u -= 0x10000;
      out = writeU16(out, 0xD800 | (u >> 10));
      out = writeU16(out, 0xDC00 | (u & 0x3FF));
    }
  }
  *out++ = '"';
  return out;
}

void appendJson(std::string &out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + jsonRoom(s.size()));
  // The new length is worked out before resize runs, while both pointers still refer to the same
  // buffer.
  out.resize(static_cast<std::size_t>(writeJson(&out[at], s) - out.data()));
}

std::string forTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    long cp = nextCodePoint(s, i);
    if (cp < 0 || escapedOnTerminal(static_cast<unsigned long>(cp))) {
      // The bytes are spelled out, not the code point: U+009B becomes \xc2\x9b.
      for (std::size_t k = start; k < i; ++k) appendHexByte(out, static_cast<unsigned char>(s[k]));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::size_t codePointWidth(unsigned long cp) {
  if (cp < 0x300) return 1;
  if (within(kZeroWidth, cp)) return 0;
  return within(kWide, cp) ? 2 : 1;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    // An ill-formed sequence counts one column, as it does in cut, which compares its own sum with
    // this one.
    n += cp < 0 ? 1 : codePointWidth(static_cast<unsigned long>(cp));
  }
  return n;
}

char *writePrometheus(char *out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (copyPlainRun(out, s, i)) continue;
    const std::size_t start = i;
    const long cp = nextCodePoint(s, i);
    // The line feed must be tested before the control range, which would turn it into U+FFFD, as
    // happens to a tab. Unlike in JSON, well-formed text beyond ASCII is copied as it is.
    if (cp == '\\') {
      out = writeTwo(out, '\\', '\\');
    } else if (cp == '"') {
      out = writeTwo(out, '\\', '"');
    } else if (cp == '\n') {
      out = writeTwo(out, '\\', 'n');
    } else if (cp < 0x20 || cp == 0x7F) {  // ill-formed (-1) included: U+FFFD
      *out++ = static_cast<char>(0xEF);
      *out++ = static_cast<char>(0xBF);
      *out++ = static_cast<char>(0xBD);
    } else {
      std::memcpy(out, s.data() + start, i - start);
      out += i - start;
    }
  }
  return out;
}

std::string forPrometheus(std::string_view s) {
  std::string out(prometheusRoom(s.size()), '\0');
  out.resize(static_cast<std::size_t>(writePrometheus(&out[0], s) - out.data()));
  return out;
}

}  // namespace kovhasp::tool
