// The scan module with every allocation refused in turn (the fetch's
// buffer and its growths, the parser's blocks, the licence texts, the
// report, its table of texts and its last fitting): each time the outcome
// is no_memory, with a report or none, or the whole report where the
// module does without (the table, the fitting); never a crash, and nothing
// left allocated (the heap's main checks).
#include <gtest/gtest.h>

#include <string>

#include "fake_lm.h"
#include "kovscan.h"
#include "test_heap.h"

namespace {

std::string page() {
  std::string p = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n[";
  for (int i = 0; i < 25; ++i)
    p += "{\"ndx\":\"" + std::to_string(i + 1) + "\",\"fid\":\"" + std::to_string(i) + "\",\"haspid\":\"" +
         std::to_string(1000 + i / 10) + "\",\"ven\":\"5150\",\"prname\":\"P" + std::to_string(i % 4) +
         "\",\"lic\":\"" + (i % 2 ? "Expired" : "Expiration Date: Sun Jan 31, 2027 23:59") + "\"},\n";
  return p + "]";
}

TEST(RefusedAllocation, InAScanOfTheModule) {
  const std::string response = page();
  kovscan_options o{};
  o.size = sizeof o;
  o.deadline_ms = 10000;
  bool whole = false;
  long refused = 0;
  for (; !whole && refused < 200; ++refused) {
    SCOPED_TRACE(refused);
    FakeService s;
    s.response = response;
    FakeLicenceManager lm(s);
    testheap::refuse(refused);
    kovscan_report *r = nullptr;
    const int outcome = kovscan_scan(&o, &r);
    whole = testheap::requests() <= refused;  // nothing was refused
    if (outcome == KOVSCAN_LISTED) {
      ASSERT_EQ(outcome, KOVSCAN_LISTED);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->count, 25u);
      EXPECT_EQ(kovscan_record(r, 0)->licence.kind, KOVSCAN_EXPIRATION);
      EXPECT_EQ(kovscan_record(r, 1)->licence.kind, KOVSCAN_EXPIRED);
    } else {
      EXPECT_FALSE(whole);
      EXPECT_EQ(outcome, KOVSCAN_NO_MEMORY);
      if (r) {
        EXPECT_EQ(r->outcome, KOVSCAN_NO_MEMORY);
        EXPECT_EQ(r->count, 0u);
      }
    }
    kovscan_free(r);
    testheap::refuse(-1);
  }
  EXPECT_TRUE(whole) << "a scan still refused after 200 allocations";
  // The fetch, the parser, the texts and the report each allocate.
  EXPECT_GE(refused, 4);
}

}  // namespace
