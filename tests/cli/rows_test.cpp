// The C++ wrapper and the tool's rows over small packed lists: ownership,
// texts, licence terms, and what each command lists.
#include "rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "feat_lists.h"
#include "kovhasp.hpp"

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

FeatureList List(const std::vector<Rec> &recs) { return FeatureList(packList(recs).release()); }

std::vector<std::string> Strings(const NameList &names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// ---- The wrapper ----------------------------------------------------------

TEST(Wrapper, OwnsAndMovesItsBlocks) {
  FeatureList a = List({R(1, "A", "P", "v"), R(2, "B", "Q", "w")});
  ASSERT_TRUE(a);
  FeatureList b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  a = std::move(b);  // the moved-to list frees nothing it does not own
  EXPECT_EQ(a.records().size(), 2u);

  NameList keys = a.keys();
  NameList moved = std::move(keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(Strings(moved), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(moved.found(), 2);

  // A list that is no list answers every query with "none".
  FeatureList none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.records().empty());
  EXPECT_TRUE(none.keys().empty());
  EXPECT_TRUE(none.products().empty());
  EXPECT_EQ(none.count(), 0);
  EXPECT_TRUE(none.features().empty());
  EXPECT_FALSE(none.key_vendor("A"));
}

TEST(Wrapper, RecordsAndFeatures) {
  Rec period = R(11, "A", "P", "48213");
  period.lic = LicTerms{LIC_PERIOD, 30, {4, 29, 0, 2026, 15, 46}, {-1, 0, 0, 0, 0, 0}};
  period.acc = ACC_LOC | ACC_NET;
  period.unusable = 1;
  Rec counted = R(10, "A", "P", "48213", 0xFF);
  counted.lic = LicTerms{LIC_EXECUTION, 7, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}};
  counted.acc = 0xFFFF;
  FeatureList list = List({period, counted});

  Record r = list.records()[0];
  EXPECT_EQ(r.key(), "A");
  EXPECT_EQ(r.vendor(), "48213");
  EXPECT_EQ(r.product(), "P");
  EXPECT_EQ(r.local(), true);
  EXPECT_EQ(list.records()[1].local(), std::nullopt);

  std::vector<Feature> f = list.features(Selection().key("A"));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].id, 11);
  EXPECT_TRUE(f[0].access.local() && f[0].access.network() && !f[0].access.display());
  EXPECT_TRUE(f[0].unusable);
  EXPECT_EQ(f[0].licence.kind(), LicenceKind::period);
  EXPECT_EQ(f[0].licence.count(), 30);
  ASSERT_TRUE(f[0].licence.start());
  EXPECT_EQ(f[0].licence.start()->month, 1);
  EXPECT_EQ(f[0].licence.start()->day, 29);
  EXPECT_EQ(f[0].licence.start()->weekday, 4);
  EXPECT_FALSE(f[0].licence.end());  // looked for, not found
  EXPECT_FALSE(f[1].access.given());
  EXPECT_EQ(f[1].licence.kind(), LicenceKind::executions);
  EXPECT_EQ(f[1].licence.count(), 7);
  EXPECT_FALSE(f[1].licence.start());
  EXPECT_EQ(list.feature_ids(Selection().key("A").vendor("48213")), (std::vector<int>{11, 10}));
  EXPECT_EQ(list.count(Selection().key("A").product("Q")), 0);
}

TEST(Wrapper, KeyVendorIsNeverCut) {
  const std::string longText(300, 'v');
  FeatureList list = List({R(1, "A", "P", longText.c_str()), R(2, "B", "P", "")});
  EXPECT_EQ(list.key_vendor("A"), longText);
  EXPECT_EQ(list.key_vendor("B"), "");
  EXPECT_FALSE(list.key_vendor("C"));
  // A text of exactly the first buffer's room less one.
  const std::string edge(63, 'e');
  EXPECT_EQ(List({R(1, "A", "P", edge.c_str())}).key_vendor("A"), edge);
}

// The members that the tests above leave alone, one line each: what it
// gives on a small list.
TEST(Wrapper, EveryOtherMember) {
  Rec remote = R(7, "B", "Q", "w", 0);
  remote.ip[0] = 192, remote.ip[1] = 168, remote.ip[2] = 1, remote.ip[3] = 20;
  remote.acc = ACC_NET | ACC_DISP;
  remote.lic = LicTerms{LIC_EXECUTION, 3, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}};
  FeatureList list = List({R(5, "A", "P", "v"), R(6, "A", "P", "v"), remote});
  FeatureList spare = List({R(1, "C")});
  const FeatList *const block = list.get();
  auto ip = [](const Record &r) {
    std::string out;
    for (std::uint8_t octet : r.ip()) out += (out.empty() ? "" : ".") + std::to_string(octet);
    return out;
  };
  auto terms = [](const Licence &l) {
    return std::to_string(l.terms().kind) + "," + std::to_string(l.terms().count);
  };

  struct Case {
    const char *member;
    std::function<std::string()> got;
    std::string want;
  };
  const Case cases[] = {
      {"key_count", [&] { return std::to_string(list.key_count()); }, "2"},
      {"key_count, local keys", [&] { return std::to_string(list.key_count(true)); }, "1"},
      {"key_count of no list", [] { return std::to_string(FeatureList().key_count()); }, "0"},
      {"Record::index", [&] { return std::to_string(list.records()[2].index()); }, "3"},
      {"Record::ip", [&] { return ip(list.records()[2]); }, "192.168.1.20"},
      {"Record::ip, none given", [&] { return ip(list.records()[0]); }, "0.0.0.0"},
      {"Record::raw", [&] { return &list.records()[2].raw() == &KovHASPrecords(block)[2] ? "in the block" : "a copy"; },
       "in the block"},
      {"FeatureList::get", [&] { return std::to_string(list.get()->count) + " records"; }, "3 records"},
      {"FeatureList::get of no list", [] { return FeatureList().get() ? "a block" : "null"; }, "null"},
      {"FeatureList::release",
       [&] {
         const FeatList *owned = spare.get();
         FeatList *given = spare.release();
         const std::string out = given == owned && !spare && !spare.get() ? "given up" : "kept";
         KovHASPfreeFeatList(given);
         return out;
       },
       "given up"},
      {"Access::bits", [&] { return std::to_string(list.records()[2].access().bits()); },
       std::to_string(ACC_NET | ACC_DISP)},
      {"Access::bits, none given", [] { return std::to_string(Access().bits()); }, "65535"},
      {"Licence::terms", [&] { return terms(list.records()[2].licence()); }, "2,3"},
      {"Licence::terms of no licence", [&] { return terms(Licence()); }, "3,-1"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got(), c.want) << c.member;
}

// ---- What each command lists ----------------------------------------------

TEST(Rows, KeysComeOnceEachWithTheirCounts) {
  // Key A's records are split by B's: the library names A twice.
  FeatureList list = List({R(1, "A", "P", "va"), R(2, "B", "Q", "vb", 0), R(3, "A", "R", "va")});
  ASSERT_EQ(Strings(list.keys()), (std::vector<std::string>{"A", "B", "A"}));
  std::vector<KeyRow> rows = keyRows(list, Query{});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "A");
  EXPECT_EQ(rows[0].vendor, "va");
  EXPECT_TRUE(rows[0].local);
  EXPECT_EQ(rows[0].products, 2);
  EXPECT_EQ(rows[0].features, 2);
  EXPECT_EQ(rows[1].key, "B");
  EXPECT_FALSE(rows[1].local);

  Query local;
  local.localOnly = true;
  rows = keyRows(list, local);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "A");
  Query absent;
  absent.key = "C";
  EXPECT_TRUE(keyRows(list, absent).empty());
}

TEST(Rows, ProductsOfEachKey) {
  FeatureList list = List({R(1, "A", "P", "v"), R(2, "A", "Q", "v"), R(3, "A", "P", "v"),
                           R(4, "B", "P", "v", 0), R(5, "B", "", "v", 0)});
  std::vector<ProductRow> rows = productRows(list, Query{});
  std::vector<std::string> got;
  for (const ProductRow &r : rows)
    got.push_back(r.key + "/" + r.product + "=" + std::to_string(r.features));
  EXPECT_EQ(got, (std::vector<std::string>{"A/P=2", "A/Q=1", "B/P=1", "B/=1"}));
  Query q;
  q.key = "B";
  q.localOnly = true;
  EXPECT_TRUE(productRows(list, q).empty());
}

std::vector<std::string> Describe(const std::vector<FeatureRow> &rows) {
  std::vector<std::string> out;
  for (const FeatureRow &r : rows)
    out.push_back(r.key + "/" + r.product + "/" + r.vendor + "/" + std::to_string(r.feature.id) +
                  (r.local ? "L" : "R"));
  return out;
}

TEST(Rows, FeaturesCarryTheirOwnVendorAndLocality) {
  // One key and product whose records name two vendors; a remote key whose
  // product has the same name.
  FeatureList list = List({R(1, "A", "P", "x"), R(2, "A", "P", "y"), R(3, "A", "P", "x"),
                           R(4, "B", "P", "x", 0), R(5, "A", "S", "y")});
  EXPECT_EQ(Describe(featureRows(list, Query{})),
            (std::vector<std::string>{"A/P/x/1L", "A/P/x/3L", "A/P/y/2L", "A/S/y/5L", "B/P/x/4R"}));

  struct {
    const char *why;
    Query q;
    std::vector<std::string> rows;
  } cases[] = {
      {"by key", {false, "B", {}, {}}, {"B/P/x/4R"}},
      {"by product across keys",
       {false, {}, "P", {}},
       {"A/P/x/1L", "A/P/x/3L", "A/P/y/2L", "B/P/x/4R"}},
      {"by vendor", {false, {}, {}, "y"}, {"A/P/y/2L", "A/S/y/5L"}},
      {"local keys only", {true, {}, "P", "x"}, {"A/P/x/1L", "A/P/x/3L"}},
      {"a product the key lacks", {false, "B", "S", {}}, {}},
      {"a vendor no record has", {false, {}, {}, "z"}, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(Describe(featureRows(list, c.q)), c.rows) << c.why;
}

}  // namespace
