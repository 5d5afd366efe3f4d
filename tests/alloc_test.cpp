// Every allocation the library makes, refused in turn: in a whole scan (the
// response buffer and each of its growths, the working block and each of
// its growths, the packed list) and in every query.  Each time the result is
// null or the records gathered before the refusal, and nothing is left
// allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/heap.h"
#include "fake_lm.h"
#include "kovhasp.h"
#include "test_heap.h"

namespace {

struct Freer {
  void operator()(FeatList *l) const { kovhasp::heapFree(l); }
};
using ListPtr = std::unique_ptr<FeatList, Freer>;

// 25 features of three keys: the working block grows three times, and the
// page takes several 512-byte reads.
std::string page() {
  std::string p = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n[";
  for (int i = 0; i < 25; ++i) {
    p += "{\"ndx\":\"" + std::to_string(i + 1) + "\",\"fid\":\"" + std::to_string(i) + "\",\"haspid\":\"" +
         std::to_string(1000 + i / 10) + "\",\"ven\":\"48213\",\"prname\":\"P" + std::to_string(i % 4) +
         "\",\"isloc\":\"" + std::to_string(i % 2) + "\",\"lic\":\"Execution;" + std::to_string(i) + "\"},\n";
  }
  return p + "]";
}

// One scan against a service that sends the whole page at once.
ListPtr scan(const std::string &response) {
  FakeService s;
  s.response = response;
  FakeLicenceManager lm(s);
  return ListPtr(KovHASPscandev(0));
}

bool sameRecords(const FeatList *a, const FeatList *b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const FeatRecord &x = KovHASPrecords(a)[i], &y = KovHASPrecords(b)[i];
    if (std::memcmp(&x, &y, offsetof(FeatRecord, haspid)) != 0 || std::strcmp(x.haspid, y.haspid) != 0 ||
        std::strcmp(x.ven, y.ven) != 0 || std::strcmp(x.prname, y.prname) != 0)
      return false;
  }
  return true;
}

TEST(RefusedAllocation, InAScan) {
  const std::string response = page();
  ASSERT_GT(response.size(), 4u * 512) << "the response must take several reads";
  testheap::refuse(-1);
  ListPtr full = scan(response);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->count, 25u);

  int nulls = 0;
  std::vector<std::uint32_t> kept;
  for (long k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    testheap::refuse(k);
    ListPtr list = scan(response);
    const long asked = testheap::requests();
    testheap::refuse(-1);
    if (asked <= k) {  // every allocation granted: the whole list
      ASSERT_TRUE(list);
      EXPECT_EQ(list->count, 25u);
      EXPECT_TRUE(sameRecords(list.get(), full.get(), 25));
      break;
    }
    if (!list) {
      // The response buffer, the working block or the packed list: the scan
      // stops at once and frees what it had.
      EXPECT_EQ(asked, k + 1);
      ++nulls;
    } else {
      // A growth of the working block: the records gathered so far, packed
      // by the one allocation that follows.
      EXPECT_EQ(asked, k + 2);
      EXPECT_EQ(list->slots, list->count);
      EXPECT_TRUE(sameRecords(list.get(), full.get(), list->count));
      kept.push_back(list->count);
    }
    list.reset();
    EXPECT_EQ(testheap::live(), 1) << "only the unrefused list is live";
  }
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 11, 21}));
  // The response buffer once for each 512-byte read (its first allocation,
  // then one growth per further read), the working block and the packed
  // list; nothing else.
  const int reads = static_cast<int>((response.size() + 511) / 512);
  EXPECT_EQ(nulls, reads + 2);
  EXPECT_EQ(nulls + static_cast<int>(kept.size()), reads + 5) << "allocations in a scan";
  ::testing::Test::RecordProperty("page_bytes", static_cast<int>(response.size()));
  ::testing::Test::RecordProperty("allocations", nulls + static_cast<int>(kept.size()));
}

// Every query export, as a call that returns what it gave (text pointers
// folded to null or not) and frees any block it got.
struct Query {
  const char *name;
  int allocations;  // heap requests it makes when it finds something
  std::function<std::string(const FeatList *)> call;
};

std::string names(char **list, int count) {
  std::string out = std::to_string(count) + ":";
  for (int i = 0; list && list[i]; ++i) out += std::string(list[i]) + ",";
  kovhasp::heapFree(list);
  return list ? out : out + "<null>";
}

std::string ints(int result, const int *v, int n) {
  std::string out = std::to_string(result) + ":";
  for (int i = 0; i < n && i < result; ++i) out += std::to_string(v[i]) + ",";
  return out;
}

const Query kQueries[] = {
    {"devcount", 0, [](const FeatList *l) { return std::to_string(KovHASPdevcount(l, 0)); }},
    {"devnames", 1,
     [](const FeatList *l) {
       int n = -7;
       char **s = KovHASPdevnames(l, 0, &n);
       return names(s, n);
     }},
    {"devnames local", 1,
     [](const FeatList *l) {
       int n = -7;
       char **s = KovHASPdevnames(l, 1, &n);
       return names(s, n);
     }},
    {"prodnames", 1,
     [](const FeatList *l) {
       int n = -7;
       char **s = KovHASPprodnames(l, 0, nullptr, &n);
       return names(s, n);
     }},
    {"prodnames of a key", 1,
     [](const FeatList *l) {
       int n = -7;
       char **s = KovHASPprodnames(l, 1, "1001", &n);
       return names(s, n);
     }},
    {"keyserie", 0,
     [](const FeatList *l) {
       char b[8];
       int r = KovHASPkeyserie(l, 0, "1002", b, sizeof b);
       return std::to_string(r) + b;
     }},
    {"getFeats", 0,
     [](const FeatList *l) {
       int f[4];
       char v[8];
       int r = KovHASPgetFeats(l, 0, "1000", nullptr, v, sizeof v, f, 4);
       return ints(r, f, 4) + v;
     }},
    {"getFeatdescs", 0,
     [](const FeatList *l) {
       FeatDesc d[2];
       int r = KovHASPgetFeatdescs(l, 1, nullptr, "P1", nullptr, 0, d, 2);
       return std::to_string(r) + ":" + std::to_string(d[0].lic.count);
     }},
    {"countFeats", 0, [](const FeatList *l) { return std::to_string(KovHASPcountFeats(l, 0, nullptr, nullptr)); }},
    {"getFeats_f", 0,
     [](const FeatList *l) {
       FeatFilter f{FF_VEN, 0, nullptr, "48213", nullptr};
       int v[4];
       int r = KovHASPgetFeats_f(l, &f, v, 4);
       return ints(r, v, 4);
     }},
    {"getFeatdescs_f", 0,
     [](const FeatList *l) {
       FeatFilter f{FF_LOCALITY, 1, nullptr, nullptr, nullptr};
       FeatDesc d[1];
       int r = KovHASPgetFeatdescs_f(l, &f, d, 1);
       return std::to_string(r) + ":" + std::to_string(d[0].fid);
     }},
    {"countFeats_f", 0,
     [](const FeatList *l) {
       FeatFilter f{FF_HASPID, 0, "1001", nullptr, nullptr};
       return std::to_string(KovHASPcountFeats_f(l, &f));
     }},
};

TEST(RefusedAllocation, InEveryQuery) {
  testheap::refuse(-1);
  ListPtr list = scan(page());
  ASSERT_TRUE(list);
  for (const Query &q : kQueries) {
    SCOPED_TRACE(q.name);
    testheap::refuse(-1);
    const std::string granted = q.call(list.get());
    EXPECT_EQ(testheap::requests(), q.allocations);
    EXPECT_EQ(granted.find("<null>"), std::string::npos) << granted;
    for (long k = 0; k < q.allocations; ++k) {
      testheap::refuse(k);
      const std::string refused = q.call(list.get());
      // A refused name list: null, and the count of names still given.
      EXPECT_EQ(refused, granted.substr(0, granted.find(':') + 1) + "<null>");
      EXPECT_EQ(testheap::live(), 1) << "only the list itself is live";
    }
  }
  testheap::refuse(-1);
}

}  // namespace
