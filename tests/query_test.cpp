// The queries over small lists packed like the scan's: feature selection
// (plain and through a filter), descriptions, vendor texts, keys, products.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "feat_lists.h"
#include "kovhasp.h"
#include "test_heap.h"

namespace {

using namespace std::string_literals;
using Names = std::vector<std::string>;

// Fills the filter in its field order, which puts ven before prname. R() takes the product before
// the vendor, so the two argument lists must not be confused: F(FF_VEN, 0, nullptr, "V") selects
// what R(1, "A", "", "V") makes.
FeatFilter F(std::uint32_t mask, int locality = 0, const char *haspid = nullptr, const char *ven = nullptr,
             const char *prname = nullptr) {
  return FeatFilter{mask, locality, haspid, ven, prname};
}

// Its four bytes are all 0x7E, so an int filled by memset with 0x7E equals it. The description
// arrays rely on this.
constexpr int kUntouched = 0x7E7E7E7E;
// Larger than the longest expected result in the tables, so there are entries past the end to
// check for stray writes.
constexpr unsigned kRoom = 8;

// ---- Feature selection ----------------------------------------------------

// Which feature numbers a selection yields.  Every case runs through all six
// feature exports (the plain three only where the filter can be written as
// their arguments), each of which must give the same result and numbers.
struct SelectCase {
  // Printed to identify the case on failure.
  const char *why;
  std::vector<Rec> recs;
  // Texts whose mask bit is clear are left null, so a query that read them would dereference null.
  FeatFilter filter;
  // The number of features counted, which for these cases equals the number of entries written.
  int result;
  // Expected numbers in list order, repeats included where another feature was counted in between.
  std::vector<int> fids;
};
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.why; }

const SelectCase kSelectCases[] = {
    {"runs of one number fold, a later repeat counts",
     {R(1, "A"), R(1, "A"), R(2, "A"), R(1, "A")},
     F(0),
     3,
     {1, 2, 1}},
    {"an unselected record does not end a run",
     {R(1, "A"), R(1, "A"), R(2, "B"), R(1, "A")},
     F(FF_HASPID, 0, "A"),
     1,
     {1}},
    {"a first selected fid 0 is counted", {R(7, "B"), R(0, "A"), R(0, "A")}, F(FF_HASPID, 0, "A"), 1, {0}},
    {"a key no record has", {R(1, "A"), R(2, "B")}, F(FF_HASPID, 0, "C"), 0, {}},
    {"by product", {R(1, "A", "P"), R(2, "A", "Q"), R(3, "B", "P")}, F(FF_PRNAME, 0, nullptr, nullptr, "P"), 2, {1, 3}},
    {"key and product must both match",
     {R(1, "A", "P"), R(2, "A", "Q"), R(3, "B", "P")},
     F(FF_HASPID | FF_PRNAME, 0, "A", nullptr, "P"),
     1,
     {1}},
    {"the empty text selects records without one",
     {R(1, "A", ""), R(2, "A", "P")},
     F(FF_PRNAME, 0, nullptr, nullptr, ""),
     1,
     {1}},
    {"local keys only; an unstated locality counts as local",
     {R(1, "A", "", "", 0), R(2, "A", "", "", 0xFF), R(3, "A", "", "", 1)},
     F(FF_LOCALITY, 1),
     2,
     {2, 3}},
    {"a remote record does not end a run",
     {R(1, "A", "", "", 1), R(2, "A", "", "", 0), R(1, "A", "", "", 1)},
     F(FF_LOCALITY, 1),
     1,
     {1}},
    {"locality 0 is no test", {R(1, "A", "", "", 0), R(2, "A", "", "", 1)}, F(FF_LOCALITY, 0), 2, {1, 2}},
    {"locality 2 selects nothing", {R(1, "A", "", "", 1)}, F(FF_LOCALITY, 2), 0, {}},
    {"locality -1 selects nothing", {R(1, "A", "", "", 1)}, F(FF_LOCALITY, -1), 0, {}},
    {"locality is read only with its bit", {R(1, "A", "", "", 0)}, F(0, 2), 1, {1}},
    {"by vendor; another key's vendor gives nothing",
     {R(1, "A", "", "V"), R(2, "B", "", "W"), R(3, "A", "", "V")},
     F(FF_VEN, 0, nullptr, "V"),
     2,
     {1, 3}},
    {"bits above FF_PRNAME are ignored, their texts never read", {R(1, "A"), R(2, "B")}, F(~15u), 2, {1, 2}},
    {"texts whose bit is clear are never read",
     {R(1, "A", "P"), R(2, "B", "Q")},
     F(FF_HASPID, 0, "B", nullptr, nullptr),
     1,
     {2}},
};

class Select : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Select, EveryFeatureExportAgrees) {
  const SelectCase &c = GetParam();
  ListPtr list = packList(c.recs);
  const FeatFilter &f = c.filter;

  auto expectFids = [&](int got, const int *fids, const char *which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(std::vector<int>(fids, fids + c.fids.size()), c.fids);
    for (std::size_t i = c.fids.size(); i < kRoom; ++i) EXPECT_EQ(fids[i], kUntouched) << "entry " << i;
  };
  auto expectDescs = [&](int got, const FeatDesc *descs, const char *which) {
    std::vector<int> fids;
    for (unsigned i = 0; i < kRoom; ++i) fids.push_back(descs[i].fid);
    expectFids(got, fids.data(), which);
  };
  auto fresh = [](int *fids, FeatDesc *descs) {
    for (unsigned i = 0; i < kRoom; ++i) fids[i] = kUntouched;
    std::memset(static_cast<void *>(descs), 0x7E, kRoom * sizeof(FeatDesc));
  };
  int fids[kRoom];
  FeatDesc descs[kRoom];

  fresh(fids, descs);
  expectFids(KovHASPgetFeats_f(list.get(), &f, fids, kRoom), fids, "getFeats_f");
  expectDescs(KovHASPgetFeatdescs_f(list.get(), &f, descs, kRoom), descs, "getFeatdescs_f");
  EXPECT_EQ(KovHASPcountFeats_f(list.get(), &f), c.result);

  const bool plain = !(f.mask & FF_VEN) && (!(f.mask & FF_LOCALITY) || f.locality == 0 || f.locality == 1);
  if (!plain) return;
  const int localOnly = (f.mask & FF_LOCALITY) && f.locality == 1;
  const char *haspid = (f.mask & FF_HASPID) ? f.haspid : nullptr;
  const char *prname = (f.mask & FF_PRNAME) ? f.prname : nullptr;
  fresh(fids, descs);
  expectFids(KovHASPgetFeats(list.get(), localOnly, haspid, prname, nullptr, 0, fids, kRoom), fids, "getFeats");
  expectDescs(KovHASPgetFeatdescs(list.get(), localOnly, haspid, prname, nullptr, 0, descs, kRoom), descs,
              "getFeatdescs");
  EXPECT_EQ(KovHASPcountFeats(list.get(), localOnly, haspid, prname), c.result);
}

INSTANTIATE_TEST_SUITE_P(Selections, Select, ::testing::ValuesIn(kSelectCases));

// The result counts every feature; only the first `max` entries are written,
// and a null array stands for no room at all.
TEST(Features, OutputBoundedByItsCount) {
  ListPtr list = packList({R(4, "A"), R(5, "A"), R(6, "A")});
  const FeatFilter all = F(0);
  struct Room {
    unsigned max;
    bool null;
    unsigned written;
  };
  const Room rooms[] = {{0, false, 0}, {1, false, 1}, {2, false, 2}, {3, false, 3}, {5, false, 3}, {5, true, 0}};
  for (const Room &room : rooms) {
    SCOPED_TRACE(::testing::Message() << "max " << room.max << (room.null ? " null" : ""));
    int fids[kRoom];
    FeatDesc descs[kRoom];
    for (int pass = 0; pass < 4; ++pass) {
      for (unsigned i = 0; i < kRoom; ++i) fids[i] = kUntouched;
      for (unsigned i = 0; i < kRoom; ++i) descs[i].fid = kUntouched;
      int *f = room.null ? nullptr : fids;
      FeatDesc *d = room.null ? nullptr : descs;
      int got = pass == 0   ? KovHASPgetFeats(list.get(), 0, nullptr, nullptr, nullptr, 0, f, room.max)
                : pass == 1 ? KovHASPgetFeats_f(list.get(), &all, f, room.max)
                : pass == 2 ? KovHASPgetFeatdescs(list.get(), 0, nullptr, nullptr, nullptr, 0, d, room.max)
                            : KovHASPgetFeatdescs_f(list.get(), &all, d, room.max);
      EXPECT_EQ(got, 3) << "pass " << pass;
      for (unsigned i = 0; i < kRoom; ++i) {
        const int want = i < room.written ? 4 + static_cast<int>(i) : kUntouched;
        EXPECT_EQ(pass < 2 ? fids[i] : descs[i].fid, want) << "pass " << pass << " entry " << i;
      }
    }
  }
}

// Appends the low width bytes of v, lowest first, independent of the host: 0xA506 with width 2
// appends 06, then A5.
void putLE(std::vector<unsigned char> &b, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A description's 64 bytes at their offsets, built without the structure.
TEST(Features, DescriptionBytes) {
  // The four bytes of this number differ, so a swapped or shifted field would show in the
  // comparison.
  Rec r = R(0x01020304, "A");
  r.acc = 0xA506;
  r.unusable = 1;
  // The negative last value checks that the sign survives the copy.
  r.lic = LicTerms{LIC_PERIOD, 30, {4, 29, 0, 2026, 15, 46}, {6, 28, 1, 2026, 9, -5}};
  ListPtr list = packList({r, R(9, "B")});

  std::vector<unsigned char> want;
  // The expected layout is 4 bytes of feature number, 2 of access bits and 2 for the unusable
  // flag, then fourteen 4-byte licence values: 8 + 56 = 64.
  putLE(want, 0x01020304, 4);
  putLE(want, 0xA506, 2);
  putLE(want, 1, 2);
  for (std::int32_t v : {LIC_PERIOD, 30, 4, 29, 0, 2026, 15, 46, 6, 28, 1, 2026, 9, -5})
    putLE(want, static_cast<std::uint32_t>(v), 4);
  ASSERT_EQ(want.size(), 64u);

  const FeatFilter keyA = F(FF_HASPID, 0, "A");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "getFeatdescs_f" : "getFeatdescs");
    // Room for three descriptions while one record is selected, so the last 128 bytes should keep
    // the 0xEE fill.
    unsigned char out[3 * 64];
    std::memset(out, 0xEE, sizeof out);
    FeatDesc *descs = reinterpret_cast<FeatDesc *>(out);
    int got = pass ? KovHASPgetFeatdescs_f(list.get(), &keyA, descs, 3)
                   : KovHASPgetFeatdescs(list.get(), 0, "A", nullptr, nullptr, 0, descs, 3);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 64), want);
    EXPECT_EQ(std::vector<unsigned char>(out + 64, out + sizeof out), std::vector<unsigned char>(128, 0xEE));
  }
}

// The vendor text of the first counted record, cut to fit the buffer.
struct VendorCase {
  const char *why;
  std::vector<Rec> recs;
  // Null selects records of any key.
  const char *haspid;
  // The length announced to the query, at most the 16 bytes that the test's buffer really has.
  unsigned venBufLen;
  int result;
  std::string written;  // the buffer's leading bytes; the rest stays untouched
};
void PrintTo(const VendorCase &c, std::ostream *os) { *os << c.why; }

// The s suffix keeps the zero bytes inside the expected texts: "\0"s has length 1, while ""s has
// length 0 and means that nothing was written. That separates two outcomes: a list whose records
// all fail the selection empties the buffer, but a list without records leaves it alone. With a
// length of 4, "ABCDE" becomes "ABC" and a zero byte.
const VendorCase kVendorCases[] = {
    {"cut to fit", {R(1, "A", "", "ABCDE")}, nullptr, 4, 1, "ABC\0"s},
    {"room for the zero byte alone", {R(1, "A", "", "ABCDE")}, nullptr, 1, 1, "\0"s},
    {"no length, nothing written", {R(1, "A", "", "ABCDE")}, nullptr, 0, 1, ""s},
    {"exact fit", {R(1, "A", "", "ABCDE")}, nullptr, 6, 1, "ABCDE\0"s},
    {"only the first counted record's text", {R(1, "A", "", "V1"), R(2, "A", "", "V2")}, nullptr, 16, 2, "V1\0"s},
    {"an unselected record's text is not taken", {R(1, "B", "", "W"), R(2, "A", "", "V")}, "A", 16, 1, "V\0"s},
    {"an empty vendor text", {R(1, "A")}, nullptr, 16, 1, "\0"s},
    {"no record selected: an empty text", {R(1, "A", "", "V")}, "C", 16, 0, "\0"s},
    {"a list without records: untouched", {}, nullptr, 16, 0, ""s},
};

class Vendor : public ::testing::TestWithParam<VendorCase> {};

// The buffer starts filled with x, and the comparison covers all 16 bytes, so both the cut text
// and the untouched tail are checked for the number and description exports.
TEST_P(Vendor, CopiedOnce) {
  const VendorCase &c = GetParam();
  ListPtr list = packList(c.recs);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "getFeatdescs" : "getFeats");
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    int fids[kRoom];
    FeatDesc descs[kRoom];
    int got = pass ? KovHASPgetFeatdescs(list.get(), 0, c.haspid, nullptr, buf, c.venBufLen, descs, kRoom)
                   : KovHASPgetFeats(list.get(), 0, c.haspid, nullptr, buf, c.venBufLen, fids, kRoom);
    EXPECT_EQ(got, c.result);
    std::string want = c.written + std::string(sizeof buf - c.written.size(), 'x');
    EXPECT_EQ(std::string(buf, sizeof buf), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Vendor, ::testing::ValuesIn(kVendorCases));

TEST(Features, NoListOrNoFilterWritesNothing) {
  ListPtr list = packList({R(1, "A", "P", "V")});
  ListPtr empty = packList({});
  const FeatFilter all = F(0);
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  int fids[2] = {kUntouched, kUntouched};
  FeatDesc descs[2];
  descs[0].fid = kUntouched;

  for (const FeatList *l : {static_cast<const FeatList *>(nullptr), static_cast<const FeatList *>(empty.get())}) {
    const int want = l ? 0 : -1;
    SCOPED_TRACE(l ? "list without records" : "null list");
    EXPECT_EQ(KovHASPgetFeats(l, 0, nullptr, nullptr, buf, sizeof buf, fids, 2), want);
    EXPECT_EQ(KovHASPgetFeatdescs(l, 0, nullptr, nullptr, buf, sizeof buf, descs, 2), want);
    EXPECT_EQ(KovHASPcountFeats(l, 0, nullptr, nullptr), want);
    EXPECT_EQ(KovHASPgetFeats_f(l, &all, fids, 2), want);
    EXPECT_EQ(KovHASPgetFeatdescs_f(l, &all, descs, 2), want);
    EXPECT_EQ(KovHASPcountFeats_f(l, &all), want);
  }
  // A null filter is answered like a null list.
  EXPECT_EQ(KovHASPgetFeats_f(list.get(), nullptr, fids, 2), -1);
  EXPECT_EQ(KovHASPgetFeatdescs_f(list.get(), nullptr, descs, 2), -1);
  EXPECT_EQ(KovHASPcountFeats_f(list.get(), nullptr), -1);

  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
  EXPECT_EQ(fids[0], kUntouched);
  EXPECT_EQ(descs[0].fid, kUntouched);
}

// A null buffer means that no vendor text is wanted, whatever length comes with it. The last call
// pairs it with a null description array and a room of 64, and must still count both features.
TEST(Features, NullVendorBufferWithALength) {
  ListPtr list = packList({R(1, "A", "P", "V"), R(2, "A", "P", "V")});
  int fids[2] = {kUntouched, kUntouched};
  EXPECT_EQ(KovHASPgetFeats(list.get(), 0, nullptr, nullptr, nullptr, 64, fids, 2), 2);
  EXPECT_EQ(fids[1], 2);
  EXPECT_EQ(KovHASPgetFeatdescs(list.get(), 0, nullptr, nullptr, nullptr, 64, nullptr, 64), 2);
}

// ---- Keys ----------------------------------------------------------------

// Checks that block is an SList of exactly these names, laid out and sized
// exactly, and frees it.
void expectSList(char **block, const Names &names) {
  // The block holds n + 1 pointers, the last one null, and then the terminated texts back to back
  // in order. For "ab" and "cde" with 8-byte pointers that is 24 + 3 + 4 = 31 bytes.
  const std::size_t n = names.size();
  ASSERT_NE(block, nullptr);
  std::size_t size = (n + 1) * sizeof(char *);
  const char *text = reinterpret_cast<const char *>(block + n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(block[i], text) << "name " << i << " follows the one before";
    EXPECT_EQ(std::string(block[i]), names[i]);
    text += names[i].size() + 1;
    size += names[i].size() + 1;
  }
  EXPECT_EQ(block[n], nullptr);
  // Counts from the caller's last testheap::refuse, so the caller must make that call shortly
  // before asking for the names, with no other heap request in between.
  EXPECT_EQ(testheap::requests(), 1) << "one block";
  EXPECT_EQ(testheap::lastSize(), size);
  // Frees the block here, so callers can expect testheap::live() to be zero afterwards and must
  // not use the pointer again.
  kovhasp::heapFree(block);
}

struct KeyCase {
  const char *why;
  std::vector<Rec> recs;
  // With 1, remote records are passed over as if absent, so they do not separate two runs of the
  // same key.
  int localOnly;
  // Expected identifiers in list order; an empty list means a null block and a count of 0.
  Names keys;
};
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.why; }

const KeyCase kKeyCases[] = {
    {"runs of one key; a key split by another counts twice",
     {R(1, "A"), R(2, "A"), R(3, "B"), R(4, "A")},
     0,
     {"A", "B", "A"}},
    {"a remote record does not end a run",
     {R(1, "A", "", "", 1), R(2, "B", "", "", 0), R(3, "A", "", "", 1)},
     1,
     {"A"}},
    {"remote keys count without localOnly",
     {R(1, "A", "", "", 1), R(2, "B", "", "", 0), R(3, "A", "", "", 1)},
     0,
     {"A", "B", "A"}},
    {"a first run equal to the no-key text is not counted", {R(1, ".#!?$."), R(2, ".#!?$."), R(3, "A")}, 0, {"A"}},
    {"the no-key text later is a key", {R(1, "A"), R(2, ".#!?$.")}, 0, {"A", ".#!?$."}},
    {"records without a key give one empty identifier", {R(1), R(2), R(3, "AB")}, 0, {"", "AB"}},
    {"names of two and three bytes", {R(1, "ab"), R(2, "cde")}, 0, {"ab", "cde"}},
    {"no local key", {R(1, "A", "", "", 0)}, 1, {}},
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

// Checks that the count export and the names export agree, and that an empty result allocates
// nothing that would have to be freed.
TEST_P(Keys, CountAndNames) {
  const KeyCase &c = GetParam();
  ListPtr list = packList(c.recs);
  const int n = static_cast<int>(c.keys.size());
  EXPECT_EQ(KovHASPdevcount(list.get(), c.localOnly), n);
  // -7 cannot be a real count, so it shows whether the query stored one.
  int count = -7;
  testheap::refuse(-1);
  char **names = KovHASPdevnames(list.get(), c.localOnly, &count);
  EXPECT_EQ(count, n);
  if (n == 0) {
    EXPECT_EQ(names, nullptr);
  } else {
    expectSList(names, c.keys);
  }
  EXPECT_EQ(testheap::live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lists, Keys, ::testing::ValuesIn(kKeyCases));

TEST(Keys, MoreKeysThanOneWalkKeeps) {
  // 150 keys of two records each, remote records of another key between
  // them (passed over with localOnly, so no run is broken), then the first
  // key again: 151 names, in order, with or without the locality test.
  std::vector<Rec> recs;
  Names want;
  std::vector<std::string> ids;
  // The modulo makes the last identifier key0 again. It is far from its first run, so it must be
  // listed a second time.
  for (int k = 0; k <= 150; ++k) ids.push_back("key" + std::to_string(k % 150));
  for (int k = 0; k <= 150; ++k) {
    recs.push_back(R(1, ids[k].c_str()));
    recs.push_back(R(2, "remote", "", "", 0));
    recs.push_back(R(3, ids[k].c_str()));
    want.push_back(ids[k]);
  }
  ListPtr list = packList(recs);
  for (int localOnly : {0, 1}) {
    SCOPED_TRACE(localOnly);
    Names names = want;
    if (localOnly == 0) {  // every remote record is a key of its own
      names.clear();
      // Without the locality test each group gives three runs: the key, remote, and the key again.
      // That makes 151 * 3 = 453 names.
      for (const std::string &id : want) names.insert(names.end(), {id, "remote", id});
    }
    int count = -7;
    testheap::refuse(-1);
    char **block = KovHASPdevnames(list.get(), localOnly, &count);
    EXPECT_EQ(count, static_cast<int>(names.size()));
    EXPECT_EQ(KovHASPdevcount(list.get(), localOnly), count);
    expectSList(block, names);
  }
  EXPECT_EQ(testheap::live(), 0);
}

// The count export separates a null list (-1) from one without records (0). The names export
// returns null with a count of 0 for both.
TEST(Keys, NoList) {
  ListPtr empty = packList({});
  int count = -7;
  EXPECT_EQ(KovHASPdevcount(nullptr, 0), -1);
  EXPECT_EQ(KovHASPdevnames(nullptr, 0, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = -7;
  EXPECT_EQ(KovHASPdevcount(empty.get(), 0), 0);
  EXPECT_EQ(KovHASPdevnames(empty.get(), 0, &count), nullptr);
  EXPECT_EQ(count, 0);
}

// ---- Products --------------------------------------------------------------

struct ProductCase {
  const char *why;
  std::vector<Rec> recs;
  int localOnly;
  // Null takes the products of all keys that pass the locality test.
  const char *haspid;
  Names products;
};
void PrintTo(const ProductCase &c, std::ostream *os) { *os << c.why; }

const ProductCase kProductCases[] = {
    {"first meeting order; any earlier name is a repeat",
     {R(1, "A", "P"), R(2, "A", "Q"), R(3, "A", "R"), R(4, "A", "P"), R(5, "A", "Q")},
     0,
     nullptr,
     {"P", "Q", "R"}},
    {"records without a product give one empty name, where the first stands",
     {R(1, "A", "Q"), R(2, "A"), R(3, "A", "P"), R(4, "A")},
     0,
     nullptr,
     {"Q", "", "P"}},
    {"one key's products", {R(1, "A", "P"), R(2, "B", "Q"), R(3, "A", "R")}, 0, "A", {"P", "R"}},
    {"every key's products", {R(1, "A", "P"), R(2, "B", "Q"), R(3, "A", "P")}, 0, nullptr, {"P", "Q"}},
    {"a key no record has", {R(1, "A", "P")}, 0, "C", {}},
    {"local keys only",
     {R(1, "A", "P", "", 0), R(2, "B", "Q", "", 1), R(3, "A", "R", "", 0xFF)},
     1,
     nullptr,
     {"Q", "R"}},
};

class Products : public ::testing::TestWithParam<ProductCase> {};

TEST_P(Products, Names) {
  const ProductCase &c = GetParam();
  ListPtr list = packList(c.recs);
  int count = -7;
  testheap::refuse(-1);
  char **names = KovHASPprodnames(list.get(), c.localOnly, c.haspid, &count);
  EXPECT_EQ(count, static_cast<int>(c.products.size()));
  if (c.products.empty()) {
    EXPECT_EQ(names, nullptr);
  } else {
    expectSList(names, c.products);
  }
  EXPECT_EQ(testheap::live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lists, Products, ::testing::ValuesIn(kProductCases));

// The cap applies to distinct names and not to records: 300 records in adjacent pairs give 150
// names and stay below it, while 256 different names lose the last one. The reported count is the
// capped number, so it matches the block.
TEST(Products, AtMost255Names) {
  struct Cap {
    const char *why;
    int records;
    // Dividing the record index by this value gives the name's number, so 2 puts records 0 and 1
    // under the same name.
    int repeat;  // records per name, adjacent
    int names;
  };
  const Cap caps[] = {{"300 names", 300, 1, 255},
                      {"255 names", 255, 1, 255},
                      {"256 names", 256, 1, 255},
                      {"254 names", 254, 1, 254},
                      {"300 records, 150 names", 300, 2, 150}};
  for (const Cap &cap : caps) {
    SCOPED_TRACE(cap.why);
    std::vector<Rec> recs;
    Names want;
    for (int i = 0; i < cap.records; ++i) {
      std::string name = "product " + std::to_string(i / cap.repeat);
      recs.push_back(R(i, "A", name.c_str()));
      // Adds a name at its first record until the cap is reached, so the expected list keeps the
      // earliest names and drops the later ones.
      if (i % cap.repeat == 0 && static_cast<int>(want.size()) < cap.names) want.push_back(name);
    }
    ListPtr list = packList(recs);
    int count = -7;
    testheap::refuse(-1);
    char **names = KovHASPprodnames(list.get(), 0, nullptr, &count);
    EXPECT_EQ(count, cap.names);
    expectSList(names, want);
  }
}

TEST(Products, NoList) {
  ListPtr empty = packList({});
  int count = -7;
  EXPECT_EQ(KovHASPprodnames(nullptr, 0, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = -7;
  EXPECT_EQ(KovHASPprodnames(empty.get(), 0, "A", &count), nullptr);
  EXPECT_EQ(count, 0);
}

// ---- Refused and impossible blocks ----------------------------------------

TEST(NameLists, RefusedBlockGivesNullWithTheCount) {
  // The keys form three runs, A, B and A, but there are just two distinct products, so the two
  // queries must report different counts.
  ListPtr list = packList({R(1, "A", "P"), R(2, "B", "Q"), R(3, "A", "P")});
  int count = -7;
  // Refuses the very next request. The refusal is set again before each call, because it is tied
  // to a request's position.
  testheap::refuse(0);
  EXPECT_EQ(KovHASPdevnames(list.get(), 0, &count), nullptr);
  // The count is stored even though the block is missing. A caller can thus tell a refused
  // allocation, null with a count above 0, from a result without names, null with 0.
  EXPECT_EQ(count, 3);
  testheap::refuse(0);
  EXPECT_EQ(KovHASPprodnames(list.get(), 0, nullptr, &count), nullptr);
  EXPECT_EQ(count, 2);
  testheap::refuse(0);
  EXPECT_EQ(KovHASPdevnames(list.get(), 0, nullptr), nullptr);
  testheap::refuse(0);
  EXPECT_EQ(KovHASPprodnames(list.get(), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(testheap::live(), 0);

  // countOut may be null when the block is granted, too.
  testheap::refuse(-1);
  char **names = KovHASPdevnames(list.get(), 0, nullptr);
  ASSERT_NE(names, nullptr);
  kovhasp::heapFree(names);
}

// The size of a name block is a sum of stored lengths and must be checked for overflow before the
// heap is asked.
TEST(NameLists, SizeBeyondTheAddressSpaceIsRefused) {
  if (sizeof(std::size_t) != 4) GTEST_SKIP() << "needs 32-bit sizes";
  // Lengths that no real list holds: the sum of three wraps a 32-bit size.
  ListPtr list = packList({R(1, "A", "P"), R(2, "B", "Q"), R(3, "C", "R")});
  FeatRecord *recs = const_cast<FeatRecord *>(KovHASPrecords(list.get()));
  // With terminators, three such lengths add up to 0x180000000, which 32 bits would cut to
  // 0x80000000. Only the lengths change and the texts stay short, so the query has to refuse
  // before it copies.
  for (int i = 0; i < 3; ++i) recs[i].haspidLen = recs[i].prnameLen = 0x7FFFFFFF;
  int count = -7;
  testheap::refuse(-1);
  EXPECT_EQ(KovHASPdevnames(list.get(), 0, &count), nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(KovHASPprodnames(list.get(), 0, nullptr, &count), nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(testheap::requests(), 0) << "the heap is not even asked";
}

// ---- A key's vendor text ---------------------------------------------------

struct KeyVendorCase {
  const char *why;
  std::vector<Rec> recs;
  int localOnly;
  const char *haspid;
  unsigned bufLen;
  // 0 when a record was found and -1 when not; this export reports no count.
  int result;
  // Leading bytes the buffer should receive, terminator included; empty when it must stay
  // untouched.
  std::string written;
};
void PrintTo(const KeyVendorCase &c, std::ostream *os) { *os << c.why; }

const KeyVendorCase kKeyVendorCases[] = {
    {"the key's first record, texts differ",
     {R(1, "B", "", "W"), R(2, "A", "", "V1"), R(3, "A", "", "V2")},
     0,
     "A",
     16,
     0,
     "V1\0"s},
    {"no length: found, nothing written", {R(1, "A", "", "V")}, 0, "A", 0, 0, ""s},
    {"no key: the first record that takes part",
     {R(1, "B", "", "W", 0), R(2, "A", "", "V")},
     1,
     nullptr,
     16,
     0,
     "V\0"s},
    {"a remote record of the key is passed over", {R(1, "A", "", "W", 0), R(2, "A", "", "V")}, 1, "A", 16, 0, "V\0"s},
    {"cut to fit", {R(1, "A", "", "ABCDE")}, 0, "A", 4, 0, "ABC\0"s},
    {"a key no record has", {R(1, "A", "", "V")}, 0, "C", 16, -1, "\0"s},
    {"a list without records", {}, 0, nullptr, 16, -1, ""s},
};

class KeyVendor : public ::testing::TestWithParam<KeyVendorCase> {};

TEST_P(KeyVendor, Copied) {
  const KeyVendorCase &c = GetParam();
  ListPtr list = packList(c.recs);
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(KovHASPkeyserie(list.get(), c.localOnly, c.haspid, buf, c.bufLen), c.result);
  EXPECT_EQ(std::string(buf, sizeof buf), c.written + std::string(sizeof buf - c.written.size(), 'x'));
}

INSTANTIATE_TEST_SUITE_P(Texts, KeyVendor, ::testing::ValuesIn(kKeyVendorCases));

// A null list fails without touching the buffer. A null buffer does not turn a successful search
// into a failure, so the call can also be used to ask whether a key is present.
TEST(KeyVendor, NoListOrNoBuffer) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(KovHASPkeyserie(nullptr, 0, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(std::string(buf, 4), "xxxx");
  ListPtr list = packList({R(1, "A", "", "V")});
  EXPECT_EQ(KovHASPkeyserie(list.get(), 0, "A", nullptr, 64), 0);
}

}  // namespace
