// Eight threads scanning at once while eight more query one shared list,
// through the library's exports.  Every scan must give the whole list and
// every query the answer it gives on one thread; under ThreadSanitizer (the
// tsan preset) nothing may race.
//
// Built a second time with KOVHASP_PLANTED_RACE, one querying thread also
// writes to the shared list: ThreadSanitizer must report that, or its
// silence above proves nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_lm.h"
#include "kovhasp.h"

namespace {

struct ListFreer {
  void operator()(FeatList *l) const { KovHASPfreeFeatList(l); }
};
using ListPtr = std::unique_ptr<FeatList, ListFreer>;

const std::string kSample = KOVHASP_PAGES_DIR "/small-table.http";
constexpr int kThreads = 8;
constexpr int kScansEach = 4;
#ifdef KOVHASP_PLANTED_RACE
constexpr bool kPlantedRace = true;
#else
constexpr bool kPlantedRace = false;
#endif

// A write to the list that changes nothing, but races with every reader.
void plantWrite(const FeatList *list) {
  volatile std::int32_t *fid = &const_cast<FeatRecord *>(KovHASPrecords(list))[0].fid;
  *fid = *fid;
}

// Everything a host can ask of a list, as one text.
std::string askEverything(const FeatList *list) {
  std::string out;
  for (int local = 0; local < 2; ++local) {
    out += "keys " + std::to_string(KovHASPdevcount(list, local)) + ":";
    int n = 0;
    char **keys = KovHASPdevnames(list, local, &n);
    for (int k = 0; keys && keys[k]; ++k) {
      char ven[16];
      const int found = KovHASPkeyserie(list, local, keys[k], ven, sizeof ven);
      out += std::string(keys[k]) + " vendor " + std::to_string(found) + ven + " products";
      char **products = KovHASPprodnames(list, local, keys[k], nullptr);
      for (int p = 0; products && products[p]; ++p) {
        int fids[8];
        FeatDesc descs[8];
        const int got = KovHASPgetFeats(list, local, keys[k], products[p], ven, sizeof ven, fids, 8);
        const int described = KovHASPgetFeatdescs(list, local, keys[k], products[p], nullptr, 0, descs, 8);
        out += " " + std::string(products[p]) + "=" + std::to_string(got) + "/" + std::to_string(described) + "/" +
               std::to_string(KovHASPcountFeats(list, local, keys[k], products[p]));
        for (int i = 0; i < got && i < 8; ++i)
          out += "," + std::to_string(fids[i]) + ":" + std::to_string(descs[i].lic.kind);
      }
      KovHASPfreeSList(products);
    }
    KovHASPfreeSList(keys);
    const FeatFilter f{FF_LOCALITY | FF_VEN, local, nullptr, "48213", nullptr};
    out += " filtered " + std::to_string(KovHASPcountFeats_f(list, &f)) + "\n";
  }
  return out;
}

TEST(Concurrency, ScansAndQueriesAtOnce) {
  FakeService service;
  service.response = readFile(kSample);
  service.connections = 2 + kThreads * kScansEach;
  FakeLicenceManager lm(service);

  // The shared list, and what a scan of local keys only gives.
  ListPtr shared(KovHASPscandev(0));
  ListPtr local(KovHASPscandev(1));
  ASSERT_TRUE(shared);
  ASSERT_TRUE(local);
  ASSERT_LT(local->count, shared->count);
  const std::string expected = askEverything(shared.get());
  const std::string expectedLocal = askEverything(local.get());

  std::atomic<int> scansDone{0}, badScans{0}, badAnswers{0}, rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int localOnly = t % 2;
      for (int i = 0; i < kScansEach; ++i) {
        ListPtr list(KovHASPscandev(localOnly));
        if (!list || askEverything(list.get()) != (localOnly ? expectedLocal : expected)) ++badScans;
        ++scansDone;
      }
    });
    threads.emplace_back([&, t] {
      // Query until every scan is over, and at least a few times.
      for (int i = 0; i < 20 || scansDone < kThreads * kScansEach; ++i) {
        if (kPlantedRace && t == 0) plantWrite(shared.get());
        if (askEverything(shared.get()) != expected) ++badAnswers;
        ++rounds;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(badScans, 0);
  EXPECT_EQ(badAnswers, 0);
  EXPECT_GE(rounds, 20 * kThreads);
  EXPECT_EQ(lm.served(), 2 + kThreads * kScansEach);
}

}  // namespace
