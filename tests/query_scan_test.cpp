// The queries from end to end, through the library's exports: scan a page
// served by a fake licence manager on 127.0.0.1:1947, then ask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_lm.h"
#include "kovhasp.h"

namespace {

// Two keys: a local one with two products, then a remote one.
const char kPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    "[\n"
    "{\"ndx\":\"1\",\"fid\":\"0\",\"haspid\":\"314159265\",\"ven\":\"48213\",\"prname\":\"Demo\","
    "\"isloc\":\"1\",\"acc\":\"Loc Net\",\"lic\":\"Perpetual\"},\n"
    "{\"ndx\":\"2\",\"fid\":\"10\",\"haspid\":\"314159265\",\"ven\":\"48213\",\"prname\":\"Demo\","
    "\"isloc\":\"1\",\"acc\":\"Loc\",\"lic\":\"Execution counter;25\"},\n"
    "{\"ndx\":\"3\",\"fid\":\"10\",\"haspid\":\"314159265\",\"ven\":\"48213\",\"prname\":\"Reporting\","
    "\"isloc\":\"1\",\"acc\":\"Loc Net Disp\",\"unusable\":\"1\","
    "\"lic\":\"Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2026 9:05\"},\n"
    "{\"ndx\":\"4\",\"fid\":\"5\",\"haspid\":\"271828182\",\"ven\":\"42\",\"prname\":\"Reporting\","
    "\"isloc\":\"0\",\"acc\":\"Net\"},\n"
    "{\"ndx\":\"5\",\"fid\":\"6\",\"haspid\":\"271828182\",\"ven\":\"42\",\"prname\":\"\",\"isloc\":\"0\"}\n"
    "]";

// Frees through the library's export instead of the internal heap call, because these tests stay
// on the public interface.
struct ListFreer {
  void operator()(FeatList *l) const { KovHASPfreeFeatList(l); }
};
using ListPtr = std::unique_ptr<FeatList, ListFreer>;

// The fake manager exists only while this function runs, so the queries that follow work from the
// returned list alone. The 0 asks for remote keys too, which is why five records come back.
ListPtr scan() {
  FakeService s;
  s.response = kPage;
  FakeLicenceManager lm(s);
  return ListPtr(KovHASPscandev(0));
}

// Walks to the null pointer that ends the block. An empty name does not stop the walk, because its
// entry points to a zero byte and is not null itself. A null block gives no names.
std::vector<std::string> namesOf(char **block) {
  std::vector<std::string> out;
  for (char **p = block; p && *p; ++p) out.push_back(*p);
  return out;
}

TEST(QueryScan, FeaturesByKeyAndProduct) {
  ListPtr list = scan();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 5u);

  // -9 is no feature number in the page, so an entry that still holds it was not written.
  int fids[4] = {-9, -9, -9, -9};
  char ven[4] = {'x', 'x', 'x', 'x'};
  // The two records with feature 10 are adjacent: one feature.
  EXPECT_EQ(KovHASPgetFeats(list.get(), 0, "314159265", nullptr, ven, sizeof ven, fids, 4), 2);
  EXPECT_EQ(std::vector<int>(fids, fids + 3), (std::vector<int>{0, 10, -9}));
  // Four bytes leave room for three characters of "48213" and the terminator.
  EXPECT_EQ(std::string(ven, 4), std::string("482\0", 4));
  // Product names are matched across keys: feature 10 on the local key and feature 5 on the remote
  // one.
  EXPECT_EQ(KovHASPcountFeats(list.get(), 0, nullptr, "Reporting"), 2);
  // The local records carry features 0, 10 and 10; the adjacent pair counts once.
  EXPECT_EQ(KovHASPcountFeats(list.get(), 1, nullptr, nullptr), 2);

  FeatDesc descs[2];
  // Descriptions come in list order, so the local key's record precedes the remote one.
  EXPECT_EQ(KovHASPgetFeatdescs(list.get(), 0, nullptr, "Reporting", nullptr, 0, descs, 2), 2);
  EXPECT_EQ(descs[0].fid, 10);
  EXPECT_EQ(descs[0].acc, ACC_LOC | ACC_NET | ACC_DISP);
  EXPECT_EQ(descs[0].unusable, 1);
  EXPECT_EQ(descs[0].lic.kind, LIC_PERIOD);
  EXPECT_EQ(descs[0].lic.count, 30);
  EXPECT_EQ(descs[0].lic.start.year, 2026);
  EXPECT_EQ(descs[0].lic.end.mday, 28);
  EXPECT_EQ(descs[1].fid, 5);
  EXPECT_EQ(descs[1].acc, ACC_NET);
}

TEST(QueryScan, FeaturesThroughAFilter) {
  ListPtr list = scan();
  ASSERT_TRUE(list);

  // The mask decides which fields are tested. The null haspid and prname are fine because their
  // bits are clear.
  FeatFilter byVendor = {FF_VEN, 0, nullptr, "42", nullptr};
  int fids[4] = {-9, -9, -9, -9};
  EXPECT_EQ(KovHASPgetFeats_f(list.get(), &byVendor, fids, 4), 2);
  EXPECT_EQ(std::vector<int>(fids, fids + 3), (std::vector<int>{5, 6, -9}));

  // Both conditions must hold: a local key and the product Demo, which leaves the records with
  // features 0 and 10.
  FeatFilter local = {FF_LOCALITY | FF_PRNAME, 1, nullptr, nullptr, "Demo"};
  FeatDesc descs[2];
  EXPECT_EQ(KovHASPgetFeatdescs_f(list.get(), &local, descs, 2), 2);
  EXPECT_EQ(descs[0].lic.kind, LIC_PERPETUAL);
  EXPECT_EQ(descs[1].fid, 10);
  EXPECT_EQ(descs[1].lic.kind, LIC_EXECUTION);
  EXPECT_EQ(descs[1].lic.count, 25);

  // Locality 2 is neither 0 nor 1 and matches no record. This gives a count of 0, while a null
  // filter gives -1.
  FeatFilter none = {FF_LOCALITY, 2, nullptr, nullptr, nullptr};
  EXPECT_EQ(KovHASPcountFeats_f(list.get(), &none), 0);
  EXPECT_EQ(KovHASPcountFeats_f(list.get(), nullptr), -1);
}

TEST(QueryScan, KeysAndProducts) {
  ListPtr list = scan();
  ASSERT_TRUE(list);

  // The five records form two runs of one key each, and the second run is remote.
  EXPECT_EQ(KovHASPdevcount(list.get(), 0), 2);
  EXPECT_EQ(KovHASPdevcount(list.get(), 1), 1);
  int count = -7;
  char **keys = KovHASPdevnames(list.get(), 0, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(namesOf(keys), (std::vector<std::string>{"314159265", "271828182"}));
  KovHASPfreeSList(keys);

  char **products = KovHASPprodnames(list.get(), 0, nullptr, &count);
  // Reporting appears under both keys but is listed once. The nameless product of the last record
  // is listed as an empty text.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(namesOf(products), (std::vector<std::string>{"Demo", "Reporting", ""}));
  KovHASPfreeSList(products);
  products = KovHASPprodnames(list.get(), 0, "271828182", &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(namesOf(products), (std::vector<std::string>{"Reporting", ""}));
  KovHASPfreeSList(products);

  char ven[8];
  EXPECT_EQ(KovHASPkeyserie(list.get(), 0, "271828182", ven, sizeof ven), 0);
  EXPECT_STREQ(ven, "42");
  // The key exists but is remote, so the local-only search fails. The buffer still held "42" from
  // the call before, so the next check proves that a failed search empties it.
  EXPECT_EQ(KovHASPkeyserie(list.get(), 1, "271828182", ven, sizeof ven), -1);
  EXPECT_STREQ(ven, "");
}

}  // namespace
