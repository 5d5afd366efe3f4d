// The feature table parser against a plain model of its reading rules: a
// byte-at-a-time state machine with no fast paths, whose records must match
// the packed list field for field and byte for byte, on generated pages that
// put token ends, quotes and the text's end at every offset a word-wise
// search can get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/inet_addr.h"
#include "every_kernel.h"
#include "guarded.h"
#include "lcg.h"
#include "packed_size.h"
#include "scan/scan.h"
#include "test_heap.h"

namespace {

struct ModelRecord {
  std::uint32_t ndx = 0;
  std::int32_t fid = -1;
  std::uint16_t acc = 0xFFFF;
  std::uint8_t unusable = 0, isloc = 0xFF;
  std::uint32_t ip = 0;
  LicTerms lic;
  std::string haspid, ven, prname;
};

bool isWord(unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '_'; }
bool isSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtol with a 32-bit long, whatever the host's long is.
std::int32_t signed32(const std::string &v) {
  long long x = std::strtoll(v.c_str(), nullptr, 10);
  if (x > INT32_MAX) return INT32_MAX;
  if (x < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(x);
}

std::uint32_t unsigned32(const std::string &v) {
  // strtoul on a 32-bit long: out-of-range magnitudes give ULONG_MAX.
  const char *p = v.c_str();
  while (isSpaceByte(*p)) ++p;
  bool neg = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  unsigned long long mag = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    mag = mag * 10 + static_cast<unsigned>(*p - '0');
    if (mag > 0xFFFFFFFFu) over = true, mag = 0xFFFFFFFFu;
  }
  if (over) return 0xFFFFFFFFu;
  std::uint32_t m = static_cast<std::uint32_t>(mag);
  return neg ? 0u - m : m;
}

std::uint16_t accOf(const std::string &v) {
  std::uint16_t acc = 0;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && isSpaceByte(v[i])) ++i;
    std::size_t w = i;
    while (i < v.size() && !isSpaceByte(v[i])) ++i;
    std::string word = v.substr(w, i - w);
    if (word == "Loc") acc |= ACC_LOC;
    if (word == "Net") acc |= ACC_NET;
    if (word == "Disp") acc |= ACC_DISP;
  }
  return acc;
}

void apply(ModelRecord *r, const std::string &key, const std::string &value) {
  static const char *const kNames[] = {"ndx",    "isloc", "ip",       "ven", "haspid",
                                       "prname", "fid",   "unusable", "acc", "lic"};
  int m = 0;
  while (m < 10 && !(key.size() <= std::strlen(kNames[m]) && std::string(kNames[m]).compare(0, key.size(), key) == 0))
    ++m;
  switch (m) {
    case 0: r->ndx = unsigned32(value); break;
    case 1: r->isloc = signed32(value) != 0; break;
    case 2: r->ip = kovhasp::inetAddr(value.c_str()); break;
    case 3: r->ven = value; break;
    case 4: r->haspid = value; break;
    case 5: r->prname = value; break;
    case 6: r->fid = signed32(value); break;
    case 7: r->unusable = signed32(value) != 0; break;
    case 8: r->acc = accOf(value); break;
    case 9: kovhasp::parseLicText(value.data(), static_cast<int>(value.size()), &r->lic); break;
    default: break;
  }
}

// The reading rules, one byte at a time.
std::vector<ModelRecord> model(const std::string &page, int localOnly) {
  enum { OBJECT, KEY, COLON, VALUE, NEXT } state = OBJECT;
  std::vector<ModelRecord> out;
  ModelRecord r;
  kovhasp::resetLicTerms(&r.lic);
  std::string key, value;
  const std::size_t n = std::strlen(page.c_str());
  std::size_t i = 0;
  while (i < n) {
    char c = page[i];
    if (state == OBJECT) {
      if (c == '{') {
        r = ModelRecord();
        kovhasp::resetLicTerms(&r.lic);
        state = KEY;
      }
      ++i;
    } else if (state == KEY || state == VALUE) {
      std::string &tok = state == KEY ? key : value;
      if (c == '"' || c == '\'') {
        std::size_t close = page.find(c, i + 1);
        if (close == std::string::npos || close >= n) break;
        tok = page.substr(i + 1, close - i - 1);
        i = close + 1;
      } else if (isWord(static_cast<unsigned char>(c))) {
        std::size_t j = i;
        while (j < n && isWord(static_cast<unsigned char>(page[j]))) ++j;
        tok = page.substr(i, j - i);
        i = j;
      } else {
        ++i;
        continue;
      }
      state = state == KEY ? COLON : NEXT;
    } else if (state == COLON) {
      if (c == ':') state = VALUE;
      ++i;
    } else {
      if (c == ',' || c == '}') {
        apply(&r, key, value);
        if (c == '}' && r.fid >= 0 && (localOnly == 0 || r.isloc != 0)) out.push_back(r);
        state = c == ',' ? KEY : OBJECT;
      }
      ++i;
    }
  }
  return out;
}

std::size_t packedSize(const std::vector<ModelRecord> &recs) {
  PackedSize size(recs.size());
  for (const ModelRecord &r : recs) size.text(r.ven.size()).text(r.haspid.size()).text(r.prname.size());
  return size;
}

// The parser's list of `page` must be the model's, packed: every field,
// every text in the pool in record order, and the block's exact size.
void expectSameAsModel(const std::string &page, int localOnly) {
  SCOPED_TRACE(testing::Message() << "page: " << testing::PrintToString(page) << " localOnly " << localOnly);
  const std::vector<ModelRecord> want = model(page, localOnly);
  GuardedText text(page);
  testheap::refuse(-1);
  FeatList *list = parseEveryKernel(text.data(), localOnly);
  std::unique_ptr<FeatList, void (*)(FeatList *)> owner(list, [](FeatList *l) { kovhasp::heapFree(l); });
  EXPECT_EQ(std::string(text.data()), page);
  if (want.empty()) {
    EXPECT_EQ(list, nullptr);
    return;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(testheap::lastSize(), packedSize(want));
  ASSERT_EQ(list->count, want.size());
  EXPECT_EQ(list->slots, want.size());
  const FeatRecord *got = KovHASPrecords(list);
  const char *pool = reinterpret_cast<const char *>(got + want.size());
  std::size_t at = 1;
  EXPECT_EQ(pool[0], '\0');
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const FeatRecord &g = got[i];
    const ModelRecord &w = want[i];
    EXPECT_EQ(g.ndx, w.ndx);
    EXPECT_EQ(g.fid, w.fid);
    EXPECT_EQ(g.acc, w.acc);
    EXPECT_EQ(g.unusable, w.unusable);
    EXPECT_EQ(g.isloc, w.isloc);
    EXPECT_EQ(std::memcmp(g.ip, &w.ip, 4), 0);
    EXPECT_EQ(std::memcmp(&g.lic, &w.lic, sizeof g.lic), 0);
    // The pointers are copied out by value: on 64-bit targets they are not aligned.
    const char *const ptrs[] = {g.ven, g.haspid, g.prname};
    const std::string *const texts[] = {&w.ven, &w.haspid, &w.prname};
    const std::int32_t lens[] = {g.venLen, g.haspidLen, g.prnameLen};
    for (int t = 0; t < 3; ++t) {
      const std::string &s = *texts[t];
      EXPECT_EQ(lens[t], static_cast<std::int32_t>(s.size()));
      if (s.empty()) {
        EXPECT_EQ(ptrs[t], pool);
      } else {
        EXPECT_EQ(ptrs[t], pool + at);
        EXPECT_EQ(std::string(ptrs[t]), s);
        at += s.size() + 1;
      }
    }
  }
}

// The value forms at the edges of the word-wise readers.
const char *const kEdgeValues[] = {
    // Addresses with parts of one to three digits, out of range, with
    // leading zeros, octal and hex parts, fewer or more parts, bytes after.
    "1.2.3.4", "12.34.56.78", "123.45.6.7", "100.100.100.100", "255.255.255.256", "1.256.3.4", "00.0.0.0", "1.2.3.00",
    "017.0.0.1", "09.1.1.1", "1.2.3.08", "012.1.1.1", "1.2.3.0x4", "1.2.3.4x", ".1.2.3.4", "1234.1.1.1", "1.2.3.1234",
    "1.2.3.4\t", "1.2.34", "1.2.65535", "4294967295", "100.100.100.1000", "1.2.3.4.", "1.2.3.-4", "1.2.3.4/8",
    // Numbers of eight to ten digits, at the limits of 32 bits, with signs
    // and white space.
    "123456789", "1234567890", "2147483647", "2147483648", "-2147483648", "-2147483649", "-0", "+12", "\t12",
    "00000000", "0000000012", "99999999x", "2", "00", " 0", "9",
    // Access words with other white space, in other orders, cut short or
    // followed by more.
    "Loc Net Disp ", " Loc", "Net Loc", "Loc\nNet\rDisp", "Loc\vDisp", "Loc\fNet", "Loc Net Dis", "Loc Net Dispx",
    "Loc Ne", "loc", "Loc Net Disp Loc", "Disp Disp", "Loc\x80"};

// A page from pieces that reach the parser's fast paths: quoted texts of
// every length around the word size, both quotes, unquoted tokens, every
// member name and its leading parts, addresses in canonical and odd forms.
std::string generatedPage(std::uint32_t seed) {
  static const char *const kKeys[] = {"ndx", "isloc", "ip", "ven", "haspid", "prname", "fid", "unusable", "acc",
                                      "lic", "i",     "is", "f",   "fidx",   "",       "h",   "pr",       "prid",
                                      "u",   "fn",    "l",  "n",   "typ",    "IP",     "v",   "a"};
  static const char *const kValues[] = {
      "1", "0", "-1", "12", "4294967296", "  7", "+3", "127.0.0.1", "10.0.0.12", "255.255.255.255", "0.0.0.0",
      "01.2.3.4", "1.2.3", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4.5", "256.1.2.3", "1..2.3", "0x7f.0.0.1", "1.2.3.04",
      "1.2.3.", "9.99.199.254", "Loc Net Disp", "Loc\tNet", "Locx", "Perpetual", "Execution counter;7",
      "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05", "Time Period (3)", "abc_1", "",
      "x", "Survey Suite Professional", "a\\", "\xC3\xA9t\xC3\xA9",
      // Numbers around the eight digits read as one word, and the access
      // forms read whole.
      "12345678", "99999999", "123456789", "00000007", "7x", "1:2", "Loc Net", "Loc Disp", "Net Disp", "Loc  Net",
      "Disp", "Net", "LocNet",
      // Bytes one bit away from a quote, which a word-wise search may flag beside a real one.
      "#", "&", "a#b&c#"};
  static const char *const kNoise[] = {"", "", "", " ", "\n", "\r\n  ", "[", "]", ",", "}", "{", ":", "-", "\x80"};
  std::string page = (seed & 1) ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n[\n" : "";
  Lcg random(seed);
  auto next = [&](std::uint32_t n) { return random.below(n); };
  auto quoted = [&](const std::string &s) {
    // A quote that the text holds cannot delimit it.
    const char q = s.find('"') != std::string::npos ? '\'' : (next(4) == 0 ? '\'' : '"');
    if (s.find(q) != std::string::npos || next(12) == 0) return s.empty() ? std::string("x") : s;  // unquoted
    return q + s + q;
  };
  const std::uint32_t objects = 1 + next(12);
  for (std::uint32_t o = 0; o < objects; ++o) {
    page += "{";
    const std::uint32_t members = next(12);
    for (std::uint32_t m = 0; m < members; ++m) {
      std::string value = next(3) == 0 ? kEdgeValues[next(sizeof kEdgeValues / sizeof *kEdgeValues)]
                                       : kValues[next(sizeof kValues / sizeof *kValues)];
      if (next(3) == 0) value = std::string(next(24), 'a' + static_cast<char>(next(26)));  // any length
      page += quoted(kKeys[next(sizeof kKeys / sizeof *kKeys)]);
      page += kNoise[next(sizeof kNoise / sizeof *kNoise)];
      page += ":";
      page += quoted(value);
      page += kNoise[next(sizeof kNoise / sizeof *kNoise)];
      if (m + 1 < members) page += ",";
    }
    if (next(2)) page += ",\"fid\":\"" + std::to_string(next(50)) + "\"";
    page += "}";
    page += kNoise[next(sizeof kNoise / sizeof *kNoise)];
    if (o + 1 < objects) page += ",\n";
  }
  if (next(4) == 0) page.resize(next(static_cast<std::uint32_t>(page.size()) + 1));  // cut anywhere
  return page;
}

TEST(ParserModel, GeneratedPages) {
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    const std::string page = generatedPage(seed);
    expectSameAsModel(page, 0);
    expectSameAsModel(page, 1);
    if (HasFailure()) break;  // one page's report is enough
  }
  EXPECT_EQ(testheap::live(), 0);
}

// The text's end, and a closing quote, at every offset near the word size.
TEST(ParserModel, EndsAndQuotesAtEveryOffset) {
  for (std::size_t len = 0; len <= 40; ++len) {
    const std::string v(len, 'v');
    for (const std::string &page :
         {"{fid:1,ven:\"" + v + "\"}", "{'fid':'2','ip':'" + v + "'}", "{fid:3,ven:\"" + v, "{fid:4,lic:'" + v + "\"}",
          std::string(len, ' ') + "{fid:5}", "{fid:6,ip:\"1.2.3." + std::to_string(len) + "\"}"}) {
      expectSameAsModel(page, 0);
    }
  }
}

// Every edge form as the value of each converted member, last in the text
// or followed by up to 18 bytes: the readers' windows of 8, 12 and 16 bytes
// end at every place around the text's end, and one reading past it
// faults.  Before the member, a fid read a word at a time; after it, one
// that the value's reader must not see.
TEST(ParserModel, EdgeValuesAtEveryDistanceFromTheEnd) {
  for (const char *key : {"ndx", "isloc", "ip", "fid", "unusable", "acc"}) {
    for (const char *value : kEdgeValues) {
      for (std::size_t after = 0; after <= 18; ++after) {
        const std::string member = std::string("\"") + key + "\":\"" + value + "\"";
        expectSameAsModel("{\"fid\":\"3\"," + member + "}" + std::string(after, ' '), 0);
        expectSameAsModel("{\"fid\":\"3\"," + member + ",\"fid\":\"12345678\"}" + std::string(after, '\n'), 1);
      }
      if (HasFailure()) return;
    }
  }
}

// Quotes on both sides of a 64-byte block's edge, of the 512-byte window
// the vector path lists quotes for and of the 4 KiB one it reads masks for,
// and texts longer than a window.
TEST(ParserModel, QuotesAcrossBlocksAndWindows) {
  for (std::size_t at : {0u, 1u, 62u, 63u, 64u, 65u, 509u, 510u, 511u, 512u, 513u, 4030u, 4094u, 4095u, 4096u, 4097u}) {
    for (std::size_t len : {0u, 1u, 63u, 64u, 4095u, 4096u, 4200u, 8200u}) {
      const std::string pad(at, ' '), v(len, 'v');
      for (const std::string &page :
           {pad + "{\"fid\":\"1\",\"ven\":\"" + v + "\",\"prname\":\"p\"}{\"fid\":\"2\"}",
            pad + "{\"ven\":\"" + v + "\"x,\"fid\":\"3\"}", pad + "{\"fid\":\"4\",\"lic\":\"" + v}) {
        expectSameAsModel(page, 0);
      }
      if (HasFailure()) return;
    }
  }
}

// Windows full of quotes: every byte one, and empty members one after the
// other, more quotes to a block than a vector holds places.
TEST(ParserModel, PagesOfQuotes) {
  for (std::size_t n : {63u, 64u, 65u, 600u, 2000u}) {
    std::string members;
    for (std::size_t i = 0; i < n; ++i) members += "\"\":\"\",";
    expectSameAsModel("{" + std::string(n, '"') + "}{\"fid\":\"1\"}", 0);
    expectSameAsModel("{" + members + "\"fid\":\"2\"}" + std::string(n, '"'), 0);
    expectSameAsModel(std::string(n, '"') + "{" + members + "\"fid\":\"3\"," + members + "\"ndx\":\"4\"}", 0);
  }
}

// Objects whose members start alike, as the service writes them, which the
// vector path reads by the shape of the member at the same place in the
// object before: each member of one object changed in turn at every byte of
// its start, left out, doubled or moved, with keys of 12 bytes (a shape of
// 16, the longest kept) and 13, objects of more members than shapes are
// kept for, and the page cut at every byte of its last object.
TEST(ParserModel, ObjectsShapedAlike) {
  const std::vector<std::string> keys = {"ndx",          "haspid",        "fid", "fn",  "ven",      "isloc", "ip",
                                         "keytwelve_12", "keythirteen13", "acc", "lic", "unusable", "i",     ""};
  auto object = [&](std::uint32_t n, const std::vector<std::string> &ks) {
    std::string o = "{";
    for (std::size_t k = 0; k < ks.size(); ++k) {
      if (k) o += ",";
      o += "\"" + ks[k] + "\":\"" + std::string(n % 7 + k % 3, static_cast<char>('0' + (n + k) % 10)) + "\"";
    }
    return o + ",\"fid\":\"" + std::to_string(n) + "\"}";
  };
  const std::string alike = object(1, keys) + ",\n" + object(2, keys) + ",\n";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string start = "\"" + keys[k] + "\":\"";
    for (std::size_t at = 0; at < start.size(); ++at) {
      for (const char c : {'x', '"', '\'', ' ', ':', '\0'}) {
        std::string page = alike + object(3, keys);
        // The third object's member k, with byte `at` of its start replaced.
        const std::size_t where = page.find(start, alike.size());
        ASSERT_NE(where, std::string::npos);
        page[where + at] = c;
        if (c == '\0') page.resize(where + at);  // the text ends there
        expectSameAsModel(page + ",\n" + object(4, keys), 0);
      }
    }
    std::vector<std::string> without = keys, twice = keys, moved = keys;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(k), keys[k]);
    std::rotate(moved.begin() + static_cast<std::ptrdiff_t>(k), moved.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                moved.end());
    for (const auto &other : {without, twice, moved})
      expectSameAsModel(alike + object(3, other) + ",\n" + object(4, keys) + object(5, other), 1);
    if (HasFailure()) return;
  }
  std::vector<std::string> many;
  for (int k = 0; k < 40; ++k) many.push_back(keys[static_cast<std::size_t>(k) % keys.size()]);
  expectSameAsModel(object(1, many) + object(2, many) + object(3, many), 0);
  const std::string page = alike + object(3, keys);
  for (std::size_t cut = alike.size(); cut <= page.size(); ++cut) expectSameAsModel(page.substr(0, cut), 0);
}

}  // namespace
