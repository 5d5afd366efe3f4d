// The feature table parser and the packed FeatList.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "every_kernel.h"
#include "guarded.h"
#include "lcg.h"
#include "scan/scan.h"
#include "test_heap.h"

namespace {

// Releases the list with one heapFree, since the records and their texts share a single block. A
// unique_ptr skips its deleter when it holds null, so a refused page costs nothing here. Tests
// that check testheap::live() need their lists destroyed or reset first.
struct Freer {
  void operator()(FeatList *l) const { kovhasp::heapFree(l); }
};
using ListPtr = std::unique_ptr<FeatList, Freer>;

// Parses `page` placed flush against a guard page and checks that the text
// comes back unchanged.
ListPtr parse(const std::string &page, int localOnly = 0) {
  GuardedText text(page);
  ListPtr list(parseEveryKernel(text.data(), localOnly));
  EXPECT_EQ(std::string(text.data()), page) << "the page text was changed";
  return list;
}

// The same with one kernel, and one parse only, for the tests that count
// or refuse the heap's blocks.
ListPtr parseWith(kovhasp::ParseKernel kernel, const std::string &page) {
  GuardedText text(page);
  bool refused;
  ListPtr list(kovhasp::parsePageWith(kernel, text.data(), kovhasp::kFindLength, 0, false, nullptr, &refused));
  EXPECT_EQ(std::string(text.data()), page) << "the page text was changed";
  return list;
}

// Every kernel this processor runs, the byte reference first.
std::vector<kovhasp::ParseKernel> kernelsHere() {
  std::vector<kovhasp::ParseKernel> out;
  for (int k = 0; k <= static_cast<int>(kovhasp::bestParseKernel()); ++k)
    out.push_back(static_cast<kovhasp::ParseKernel>(k));
  return out;
}

// Returns a reference into the list's own block, valid while the ListPtr lives. The list must not
// be null, so callers assert that first.
const FeatRecord &rec(const ListPtr &list, std::uint32_t i) {
  EXPECT_LT(i, list->count);
  return KovHASPrecords(list.get())[i];
}

// A text pointer read out of a record (on 64-bit targets it is not aligned).
const char *text(const char *p) { return p; }

// Maps a null list to an empty vector, so a page without records can be compared with an empty
// expected list. The null pointer itself needs its own check.
std::vector<int> fids(const ListPtr &list) {
  std::vector<int> out;
  if (!list) return out;
  for (std::uint32_t i = 0; i < list->count; ++i) out.push_back(rec(list, i).fid);
  return out;
}

// Which records a page yields: its fids in order.
struct AcceptCase {
  // Printed as the case's name when a test fails.
  const char *why;
  const char *page;
  // With 1, records whose isloc is 0 are dropped, while a record that states no isloc is kept.
  int localOnly;
  // Feature numbers in page order. An empty vector also means that the parser must return null.
  std::vector<int> fids;
};
// GoogleTest finds this overload by argument type and prints the reason instead of the raw bytes
// of the case.
void PrintTo(const AcceptCase &c, std::ostream *os) { *os << c.why; }

const AcceptCase kAcceptCases[] = {
    {"head, brackets and commas skipped",
     "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n[{\"fid\":\"5\"},\n{\"fid\":\"6\"}]",
     0,
     {5, 6}},
    {"unquoted minus is skipped", "{fid:-1}", 0, {1}},
    {"quoted minus one is dropped", "{\"fid\":\"-1\"}", 0, {}},
    {"leading part of a name", "{f:7}", 0, {7}},
    {"longer key matches nothing", "{fidx:7}", 0, {}},
    {"capitals match nothing", "{FID:7}", 0, {}},
    {"ndx alone is dropped", "{\"ndx\":\"3\"}", 0, {}},
    {"object without isloc counts as local", "{fid:1}", 1, {1}},
    {"isloc 0 dropped when local only", "{fid:1,isloc:0}", 1, {}},
    {"isloc 0 kept otherwise", "{fid:1,isloc:0}", 0, {1}},
    {"isloc 2 is local", "{fid:1,isloc:2}", 1, {1}},
    {"text ends inside the object", "{fid:1,ven:", 0, {}},
    {"text ends inside a quote", "{fid:1} {fid:2,ven:\"abc", 0, {1}},
    {"open object dropped, earlier kept", "{fid:1},{fid:2", 0, {1}},
    {"value without a following separator", "{fid:3", 0, {}},
    {"key without colon skips to the next colon", "{fid 5, x:6}", 0, {6}},
    {"second value before the separator is skipped", "{fid:4 5}", 0, {4}},
    {"no object", "HTTP/1.1 404 Not Found\r\n\r\nnothing here", 0, {}},
    {"empty text", "", 0, {}},
    {"high bytes neither start nor continue tokens",
     "{\xE9\xff"
     "fid\xC3:\xA0 7\xC3}",
     0,
     {7}},
    {"fid 0 is kept", "{fid:0}", 0, {0}},
    {"fid saturates like a 32-bit strtol", "{fid:99999999999}", 0, {2147483647}},
    {"empty object keeps reading keys", "{}{fid:8}", 0, {8}},
};

class Accept : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accept, Records) {
  const AcceptCase &c = GetParam();
  ListPtr list = parse(c.page, c.localOnly);
  EXPECT_EQ(fids(list), c.fids);
  // fids() gives the same empty vector for a null list and for one with no records, so this
  // separate check is what requires null.
  if (c.fids.empty()) {
    EXPECT_EQ(list, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, Accept, ::testing::ValuesIn(kAcceptCases));

TEST(Members, AllKindsAndDefaults) {
  ListPtr list = parse("[{\"ndx\":\"3\",\"fid\":\"12\",\"haspid\":\"123456\",\"ven\":\"48213\",\"prname\":\"Office\","
                       "\"isloc\":\"1\",\"ip\":\"192.168.1.20\",\"unusable\":\"1\",\"acc\":\"Loc Net Disp\","
                       "\"lic\":\"Execution;5\",\"other\":\"ignored\"},"
                       "{fid:13}]");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 2u);
  const FeatRecord &a = rec(list, 0);
  EXPECT_EQ(a.ndx, 3u);
  EXPECT_EQ(a.fid, 12);
  EXPECT_STREQ(a.haspid, "123456");
  EXPECT_EQ(a.haspidLen, 6);
  EXPECT_STREQ(a.ven, "48213");
  EXPECT_EQ(a.venLen, 5);
  EXPECT_STREQ(a.prname, "Office");
  EXPECT_EQ(a.prnameLen, 6);
  EXPECT_EQ(a.isloc, 1);
  EXPECT_EQ(std::vector<int>(a.ip, a.ip + 4), (std::vector<int>{192, 168, 1, 20}));
  EXPECT_EQ(a.unusable, 1);
  EXPECT_EQ(a.acc, ACC_LOC | ACC_NET | ACC_DISP);
  EXPECT_EQ(a.lic.kind, LIC_EXECUTION);
  EXPECT_EQ(a.lic.count, 5);

  const FeatRecord &b = rec(list, 1);  // nothing but a feature number
  EXPECT_EQ(b.ndx, 0u);
  EXPECT_EQ(b.acc, 0xFFFF);
  EXPECT_EQ(b.unusable, 0);
  EXPECT_EQ(b.isloc, 0xFF);
  EXPECT_EQ(std::vector<int>(b.ip, b.ip + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(b.haspidLen + b.venLen + b.prnameLen, 0);
  EXPECT_STREQ(b.haspid, "");
  // No lic member: the defined reset, never stale bytes.
  EXPECT_EQ(b.lic.kind, LIC_OTHER);
  EXPECT_EQ(b.lic.count, -1);
  EXPECT_EQ(b.lic.start.wday, -1);
  EXPECT_EQ(b.lic.end.wday, -1);
  EXPECT_EQ(b.lic.start.year + b.lic.end.min, 0);
  // Execution leaves the dates at the reset too.
  EXPECT_EQ(a.lic.start.wday, -1);
  EXPECT_EQ(a.lic.end.mday, 0);
}

TEST(Members, UnquotedLikeQuoted) {
  ListPtr list = parse("{fid:12,ndx:3,haspid:abc_1}");
  ASSERT_TRUE(list);
  EXPECT_EQ(rec(list, 0).fid, 12);
  EXPECT_EQ(rec(list, 0).ndx, 3u);
  EXPECT_STREQ(rec(list, 0).haspid, "abc_1");
}

// A key matches the first member name that begins with it, in the parser's fixed order, so adding
// or reordering names changes what short keys mean.
TEST(Members, PrefixKeysTakeTheFirstName) {
  // i is isloc (tried before ip); the empty key is ndx.
  ListPtr list = parse("{f:1,i:5,\"\":\"9\"}");
  ASSERT_TRUE(list);
  // The value 5 is stored as 1, because isloc keeps only whether the number is non-zero.
  EXPECT_EQ(rec(list, 0).isloc, 1);
  // The address stays at its default, which shows that i was not also taken as ip.
  EXPECT_EQ(std::vector<int>(rec(list, 0).ip, rec(list, 0).ip + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(rec(list, 0).ndx, 9u);
}

// A backslash is an ordinary byte: the prname value closes at the quote right after it, leaving a
// and the backslash, and the leftover b and quote are skipped up to the comma. A double quote
// inside single quotes is plain text.
TEST(Members, QuotesHaveNoEscapes) {
  ListPtr list = parse("{'fid':'4','prname':\"a\\\"b\",'ven':'say \"hi\"'}");
  ASSERT_TRUE(list);
  EXPECT_EQ(rec(list, 0).fid, 4);
  EXPECT_STREQ(rec(list, 0).prname, "a\\");
  EXPECT_STREQ(rec(list, 0).ven, "say \"hi\"");
}

// "-1" wraps to 4294967295 by negation, while "4294967296" is one past the range and saturates to
// the same number. " +7x" needs its quotes, since an unquoted plus would be skipped, and reading
// stops at the x.
TEST(Members, NdxReadsUnsigned) {
  ListPtr list = parse("{fid:1,ndx:\"-1\"}{fid:2,ndx:\"4294967296\"}{fid:3,ndx:\" +7x\"}");
  ASSERT_TRUE(list);
  EXPECT_EQ(rec(list, 0).ndx, 4294967295u);
  EXPECT_EQ(rec(list, 1).ndx, 4294967295u);
  EXPECT_EQ(rec(list, 2).ndx, 7u);
}

struct AccCase {
  // Placed between double quotes in the page, so it must hold no double quote.
  const char *value;
  // The expected bits; 0 means that the member was present but named no known access.
  int acc;
};
TEST(Members, AccessWords) {
  const AccCase cases[] = {
      {" Loc\tNet ", ACC_LOC | ACC_NET},
      {"Locx Net", ACC_NET},
      {"loc", 0},
      {"", 0},
      {"Disp", ACC_DISP},
      {"Net\nNet", ACC_NET},
  };
  for (const AccCase &c : cases) {
    ListPtr list = parse(std::string("{fid:1,acc:\"") + c.value + "\"}");
    ASSERT_TRUE(list);
    EXPECT_EQ(rec(list, 0).acc, c.acc) << c.value;
  }
}

TEST(Members, Addresses) {
  ListPtr list = parse("{fid:1,ip:\"192.168.1.20\"}{fid:2,ip:\"no address\"}{fid:3,ip:\"10.0.0.300\"}");
  ASSERT_TRUE(list);
  EXPECT_EQ(std::vector<int>(rec(list, 0).ip, rec(list, 0).ip + 4), (std::vector<int>{192, 168, 1, 20}));
  EXPECT_EQ(std::vector<int>(rec(list, 1).ip, rec(list, 1).ip + 4), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<int>(rec(list, 2).ip, rec(list, 2).ip + 4), (std::vector<int>{255, 255, 255, 255}));
}

TEST(Members, UnquotedAddressAtTheEndOfTheText) {
  // The value's terminator goes on the text's own zero byte.
  GuardedText text("{fid:1,ip:127}");
  ListPtr list(parseEveryKernel(text.data(), 0));
  ASSERT_TRUE(list);
  EXPECT_EQ(rec(list, 0).ip[0], 0);  // inet_addr("127") is 0.0.0.127
  EXPECT_EQ(rec(list, 0).ip[3], 127);
}

TEST(Packing, PoolLayout) {
  ListPtr list = parse("{fid:1,ven:V1,haspid:H1,prname:P}{fid:2,prname:Q}{fid:3}");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 3u);
  EXPECT_EQ(list->slots, 3u);
  // The text pool starts directly after the third record, so the packed slot count must equal the
  // record count for this address to be right.
  const char *pool = reinterpret_cast<const char *>(KovHASPrecords(list.get()) + 3);
  static const char kPool[] = "\0V1\0H1\0P\0Q";  // the empty text, then ven, haspid, prname per record
  // sizeof counts the literal's own terminator, which here stands for the zero byte after Q: 1 + 3
  // + 3 + 2 + 2 = 11 bytes compared.
  EXPECT_EQ(std::memcmp(pool, kPool, sizeof kPool), 0);
  EXPECT_EQ(text(rec(list, 0).ven), pool + 1);
  EXPECT_EQ(text(rec(list, 0).haspid), pool + 4);
  EXPECT_EQ(text(rec(list, 0).prname), pool + 7);
  EXPECT_EQ(text(rec(list, 1).prname), pool + 9);
  // Every empty text is the one shared empty text.
  EXPECT_EQ(text(rec(list, 1).ven), pool);
  EXPECT_EQ(text(rec(list, 1).haspid), pool);
  EXPECT_EQ(text(rec(list, 2).ven), pool);
}

TEST(Packing, GrowsByTenAndPacksExactly) {
  std::string page;
  for (int i = 0; i < 25; ++i) page += "{\"fid\":\"" + std::to_string(i) + "\"}";
  for (kovhasp::ParseKernel kernel : kernelsHere()) {
    SCOPED_TRACE(kovhasp::parseKernelName(kernel));
    testheap::refuse(-1);
    ListPtr list = parseWith(kernel, page);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 25u);
    EXPECT_EQ(list->slots, 25u);
    // One working block, grown 1 -> 11 -> 21 -> 31, and one packed block.
    EXPECT_EQ(testheap::requests(), 5);
  }
}

TEST(Packing, RefusedAllocations) {
  std::string page;
  for (int i = 0; i < 25; ++i)
    page += i % 2 ? "{fid:" + std::to_string(i) + ",ven:v" + std::to_string(i) + "}"
                  : "{\"fid\":\"" + std::to_string(i) + "\",\"ven\":\"v" + std::to_string(i) + "\"}";
  // 0: working block; 1..3: growth to 11, 21, 31 slots; 4: the packed list.
  const int kept[] = {-1, 1, 11, 21, -1};
  for (long refused = 0; refused < 5 * static_cast<long>(kernelsHere().size()); ++refused) {
    const kovhasp::ParseKernel kernel = kernelsHere()[static_cast<std::size_t>(refused / 5)];
    SCOPED_TRACE(testing::Message() << kovhasp::parseKernelName(kernel) << " refusing " << refused % 5);
    testheap::refuse(refused % 5);
    ListPtr list = parseWith(kernel, page);
    testheap::refuse(-1);
    const int want = kept[refused % 5];
    if (want < 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_TRUE(list);
      EXPECT_EQ(list->count, static_cast<std::uint32_t>(want));
      EXPECT_EQ(list->slots, list->count);
      EXPECT_STREQ(rec(list, list->count - 1).ven, ("v" + std::to_string(want - 1)).c_str());
    }
    list.reset();
    EXPECT_EQ(testheap::live(), 0);
  }
}

TEST(Robustness, EveryPrefixOfAPage) {
  const std::string page = "HTTP/1.1 200 OK\r\n\r\n[{\"ndx\":\"1\",\"fid\":\"2\",\"haspid\":\"77\",'ven':'v',prname:p,"
                           "\"isloc\":\"1\",\"ip\":\"1.2.3.4\",\"unusable\":\"0\",\"acc\":\"Loc\","
                           "\"lic\":\"Time Period (3 days) Start: Mon Jan 1, 2024 1:02 End: Tue Feb 2, 2024 3:04\"}]";
  // The whole page gives its one record, every member read.
  const ListPtr whole = parse(page);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->count, 1u);
  const FeatRecord &want = rec(whole, 0);
  EXPECT_EQ(want.ndx, 1u);
  EXPECT_EQ(want.fid, 2);
  EXPECT_STREQ(want.haspid, "77");
  EXPECT_STREQ(want.ven, "v");
  EXPECT_STREQ(want.prname, "p");
  EXPECT_EQ(want.isloc, 1);
  EXPECT_EQ(std::vector<int>(want.ip, want.ip + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(want.acc, ACC_LOC);
  EXPECT_EQ(want.lic.kind, LIC_PERIOD);
  EXPECT_EQ(want.lic.count, 3);
  EXPECT_EQ(want.lic.end.min, 4);

  // A prefix gives that record once it holds the object's closing brace,
  // and nothing before.
  const std::size_t closed = page.rfind('}') + 1;
  for (std::size_t n = 0; n < page.size(); ++n) {
    SCOPED_TRACE(n);
    ListPtr list = parse(page.substr(0, n));
    if (n < closed) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(std::memcmp(&rec(list, 0), &want, offsetof(FeatRecord, haspid)), 0);
    EXPECT_STREQ(rec(list, 0).haspid, want.haspid);
    EXPECT_STREQ(rec(list, 0).ven, want.ven);
    EXPECT_STREQ(rec(list, 0).prname, want.prname);
  }
}

TEST(Robustness, ArbitraryBytes) {
  // Deterministic noise drawn from the page's own alphabet and beyond.
  const char alphabet[] = "{}:,\"' \t\r\nfidnxvenhaspprlcuosbtLocNetDisp0123456789-.\x80\xff";
  // A fixed seed makes a failing round repeat exactly.
  Lcg random(12345);
  for (int round = 0; round < 300; ++round) {
    std::string page;
    const std::uint32_t len = random.below(300);
    // The - 1 leaves out the alphabet's terminator; a zero byte in the page would end the text
    // early and break the comparison in parse().
    for (std::uint32_t i = 0; i < len; ++i) page += alphabet[random.below(sizeof alphabet - 1)];
    ListPtr list = parse(page);
    // Noise often yields no record at all, so a null list simply skips the checks.
    for (std::uint32_t i = 0; list && i < list->count; ++i) {
      EXPECT_GE(rec(list, i).fid, 0);
      // The stored length must agree with the terminated text, which holds because the page
      // contains no zero bytes.
      EXPECT_EQ(std::strlen(rec(list, i).ven), static_cast<std::size_t>(rec(list, i).venLen));
    }
  }
  EXPECT_EQ(testheap::live(), 0);
}

}  // namespace

// Which kernels the tests above compared with the byte reference here; on
// x86 SSE2 always runs (the baseline of every target but i386 Linux).
TEST(Kernels, ComparedHere) {
  std::string names;
  for (kovhasp::ParseKernel k : kernelsHere()) names += std::string(" ") + kovhasp::parseKernelName(k);
  std::printf("parse kernels compared:%s\n", names.c_str());
#if defined(__x86_64__) || defined(__SSE2__)
  EXPECT_GE(kovhasp::bestParseKernel(), kovhasp::ParseKernel::sse2);
#endif
  // The C library's record, where the choice is read from it, says what
  // the processor says.
  EXPECT_EQ(kovhasp::parseKernelName(kovhasp::bestParseKernel()),
            std::string(kovhasp::parseKernelName(kovhasp::askedParseKernel())));
}
