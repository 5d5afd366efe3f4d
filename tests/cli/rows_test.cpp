// The C++ wrapper and the tool's rows over small packed lists: ownership,
// texts, licence terms, and what each command lists.
#include "model/rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "feat_lists.h"
#include "kovhasp.hpp"
#include "model/calendar.h"

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

FeatureList List(const std::vector<Rec> &recs) { return FeatureList(packList(recs).release()); }

std::vector<std::string> Strings(const NameList &names) { return std::vector<std::string>(names.begin(), names.end()); }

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

// ---- What each command lists ----------------------------------------------

std::vector<std::string> Describe(const std::vector<FeatureRow> &rows) {
  std::vector<std::string> out;
  for (const FeatureRow &r : rows)
    out.push_back(std::string(r.key) + "/" + std::string(r.product) + "/" + std::string(r.vendor) + "/" +
                  std::to_string(r.feature) + (r.local ? "L" : "R") +
                  (r.repeat > 1 ? "#" + std::to_string(r.repeat) : ""));
  return out;
}

std::vector<std::string> Counts(const Rows &rows) {
  std::vector<std::string> out;
  for (const KeyRow &k : rows.keys)
    out.push_back(std::string(k.key) + ":" + std::string(k.vendor) + (k.local ? "L" : "R") + " " +
                  std::to_string(k.products) + "p " + std::to_string(k.features) + "f");
  for (const ProductRow &p : rows.products)
    out.push_back(std::string(p.key) + "/" + std::string(p.product) + " " + std::to_string(p.features) + "f");
  return out;
}

TEST(Rows, OneRowPerRecordGroupedByKeyThenProduct) {
  // Key A's records are split by B's; A lists feature 1 twice in a row and
  // feature 3 again further on; one of A's products names two vendors.  A
  // record whose key, vendor, product and feature came before is a repeat,
  // numbered in page order.
  FeatureList list = List({R(1, "A", "P", "x"), R(1, "A", "P", "x"), R(2, "A", "Q", "y"), R(4, "B", "P", "x", 0),
                           R(3, "A", "P", "y"), R(5, "A", "", "x"), R(3, "A", "P", "x")});
  const Rows rows = buildRows(list, Query{}, 0);
  EXPECT_EQ(Describe(rows.features), (std::vector<std::string>{"A/P/x/1L", "A/P/x/1L#2", "A/P/y/3L", "A/P/x/3L",
                                                               "A/Q/y/2L", "A//x/5L", "B/P/x/4R"}));
  // The counts are those of the rows: keys, products and features agree.
  EXPECT_EQ(Counts(rows),
            (std::vector<std::string>{"A:xL 3p 6f", "B:xR 1p 1f", "A/P 4f", "A/Q 1f", "A/ 1f", "B/P 1f"}));
}

TEST(Rows, RepeatsNumberedInLargeGroupsToo) {
  // One product of 50 records, features 0..24 twice, the second time under
  // another vendor for feature 7: past the size searched pair by pair.
  std::vector<Rec> recs;
  for (int i = 0; i < 50; ++i) recs.push_back(R(i % 25, "A", "P", i == 32 ? "w" : "v"));
  const Rows rows = buildRows(List(recs), Query{}, 0);
  ASSERT_EQ(rows.features.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(rows.features[i].repeat, i < 25 || i == 32 ? 1 : 2) << i;
}

TEST(Rows, SelectionsAgreeAcrossCommands) {
  FeatureList list = List({R(1, "A", "P", "x"), R(2, "A", "P", "y"), R(3, "A", "P", "x"), R(4, "B", "P", "x", 0),
                           R(5, "A", "S", "y"), R(6, "C", "S", "z", 0xFF)});
  struct {
    const char *why;
    Query q;
    std::vector<std::string> rows, counts;
  } cases[] = {
      {"by key", {false, "B", {}, {}, {}}, {"B/P/x/4R"}, {"B:xR 1p 1f", "B/P 1f"}},
      {"by product across keys",
       {false, {}, "P", {}, {}},
       {"A/P/x/1L", "A/P/y/2L", "A/P/x/3L", "B/P/x/4R"},
       {"A:xL 1p 3f", "B:xR 1p 1f", "A/P 3f", "B/P 1f"}},
      {"by vendor", {false, {}, {}, "y", {}}, {"A/P/y/2L", "A/S/y/5L"}, {"A:yL 2p 2f", "A/P 1f", "A/S 1f"}},
      {"local keys only; no isloc counts as local",
       {true, {}, "S", {}, {}},
       {"A/S/y/5L", "C/S/z/6L"},
       {"A:yL 1p 1f", "C:zL 1p 1f", "A/S 1f", "C/S 1f"}},
      {"a product the key lacks", {false, "B", "S", {}, {}}, {}, {}},
      {"a vendor no record has", {false, {}, {}, "w", {}}, {}, {}},
      {"a key excluded, and a feature of another key's product",
       {false, {}, {}, {}, {{"B", {}, {}}, {"A", "P", 3}}},
       {"A/P/x/1L", "A/P/y/2L", "A/S/y/5L", "C/S/z/6L"},
       {"A:xL 2p 3f", "C:zL 1p 1f", "A/P 2f", "A/S 1f", "C/S 1f"}},
      {"a product excluded; an exclusion of a product the key lacks leaves it",
       {false, {}, {}, {}, {{"A", "P", {}}, {"C", "P", {}}, {"C", "S", 9}}},
       {"B/P/x/4R", "A/S/y/5L", "C/S/z/6L"},
       {"B:xR 1p 1f", "A:yL 1p 1f", "C:zL 1p 1f", "B/P 1f", "A/S 1f", "C/S 1f"}},
  };
  for (const auto &c : cases) {
    const Rows rows = buildRows(list, c.q, 0);
    EXPECT_EQ(Describe(rows.features), c.rows) << c.why;
    EXPECT_EQ(Counts(rows), c.counts) << c.why;
  }
}

TEST(Rows, NoProductIsLostPastTheQueriesLimit) {
  // The product-name query stops at 255 names; the rows do not.
  std::vector<Rec> recs;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("product " + std::to_string(i));
  for (int i = 0; i < 300; ++i) recs.push_back(R(i, "A", names[static_cast<std::size_t>(i)].c_str(), "v"));
  FeatureList list = List(recs);
  const Rows rows = buildRows(list, Query{}, 0);
  ASSERT_EQ(rows.features.size(), 300u);
  ASSERT_EQ(rows.products.size(), 300u);
  ASSERT_EQ(rows.keys.size(), 1u);
  EXPECT_EQ(rows.keys[0].products, 300);
  EXPECT_EQ(rows.products[299].product, "product 299");
  EXPECT_EQ(rows.features[299].feature, 299);
}

TEST(Rows, AddressAndDaysLeftOfEachRecord) {
  Rec ending = R(1, "A", "P", "v", 0);
  // Ends 2026-02-28 09:05; the zone cancels out of the days left, as both
  // the end and now are read in local time.
  ending.lic = LicTerms{LIC_PERIOD, 30, {4, 29, 0, 2026, 15, 46}, {6, 28, 1, 2026, 9, 5}};
  Rec noDate = R(2, "A", "P", "v", 0);
  noDate.lic = LicTerms{LIC_PERIOD, 30, {-1, 0, 0, 0, 0, 0}, {1, 30, 1, 2026, 9, 5}};  // Feb 30
  ending.ip[0] = 10, ending.ip[1] = 1, ending.ip[2] = 2, ending.ip[3] = 3;
  FeatureList list = List({ending, noDate, R(3, "A", "P", "v")});

  const std::int64_t end = *kovhasp::tool::localSeconds(*list.records()[0].licence().end());
  struct {
    std::int64_t now;
    std::int64_t days;
    bool expired;
  } cases[] = {{end - 12 * 86400 - 60, 12, false}, {end - 1, 0, false}, {end, -1, true}, {end + 3 * 86400, -4, true}};
  for (const auto &c : cases) {
    const Rows rows = buildRows(list, Query{}, c.now);
    ASSERT_EQ(rows.features.size(), 3u);
    const FeatureRow &r = rows.features[0];
    EXPECT_EQ(r.address, "10.1.2.3");
    EXPECT_FALSE(r.local);
    EXPECT_EQ(r.endSeconds, end);
    EXPECT_TRUE(r.startSeconds);
    EXPECT_EQ(r.daysLeft, c.days) << c.now - end;
    EXPECT_EQ(r.expired, c.expired) << c.now - end;
    // No calendar date, no end: nothing to count down to.
    EXPECT_FALSE(rows.features[1].endSeconds);
    EXPECT_FALSE(rows.features[1].daysLeft);
    EXPECT_FALSE(rows.features[1].expired);
    EXPECT_EQ(rows.features[2].address, "");
    EXPECT_EQ(rows.keys[0].address, "10.1.2.3");
  }
}

}  // namespace
