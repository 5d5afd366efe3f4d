// Hostile services on 127.0.0.1:1947: whatever the service sends, and however
// it behaves, the scan gives what the parser makes of the bytes received (or
// null when the exchange fails), and its memory stays bounded by the
// response it holds and the records it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/heap.h"
#include "fake_lm.h"
#include "guarded.h"
#include "kovhasp.h"
#include "lcg.h"
#include "packed_size.h"
#include "scan/scan.h"
#include "test_heap.h"

#include "under_wine.h"

namespace {

struct Freer {
  void operator()(FeatList *l) const { kovhasp::heapFree(l); }
};
using ListPtr = std::unique_ptr<FeatList, Freer>;

const std::string kSample = KOVHASP_PAGES_DIR "/small-table.http";

// The fetch grows its buffer to the exact size after every 512-byte read,
// and the parser its working block by ten records.  The sanitizers'
// allocators move every block they grow, so under ASan and TSan the two
// large cases run at a size they copy in seconds; the other builds run them
// at full size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kLargePage = 2u << 20;
constexpr int kManyObjects = 10000;
#else
constexpr std::size_t kLargePage = 64u << 20;
constexpr int kManyObjects = 100000;
#endif

// What the parser makes of these bytes: the text up to its first zero byte.
ListPtr parsedDirectly(const std::string &response) {
  GuardedText text(response.substr(0, response.find('\0')));
  return ListPtr(kovhasp::parseFeatTable(text.data(), 0));
}

void expectSameList(const FeatList *a, const FeatList *b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  ASSERT_EQ(a->count, b->count);
  EXPECT_EQ(a->slots, b->slots);
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const FeatRecord &x = KovHASPrecords(a)[i], &y = KovHASPrecords(b)[i];
    ASSERT_EQ(std::memcmp(&x, &y, offsetof(FeatRecord, haspid)), 0) << "record " << i;
    ASSERT_STREQ(x.haspid, y.haspid);
    ASSERT_STREQ(x.ven, y.ven);
    ASSERT_STREQ(x.prname, y.prname);
  }
}

// Scans once against `service`; checks that nothing is left allocated but
// the list, and that the heap never held more than the response, the
// working block at its largest (its records plus one growth step) and the
// packed list.  The test reports the peak as a property (and prints it),
// under `name` when a test scans more than once.
ListPtr scanAgainst(const FakeService &service, const std::string &name = "peak_heap_bytes") {
  testheap::refuse(-1);
  ListPtr list;
  {
    FakeLicenceManager lm(service);
    list.reset(KovHASPscandev(0));
  }
  const std::uint32_t kept = list ? list->count : 0;
  EXPECT_EQ(testheap::live(), list ? 1 : 0);
  const unsigned long long bound = (service.response.size() + 1) +
                                   (sizeof(FeatList) + (kept + 10ull) * sizeof(FeatRecord)) +
                                   (list ? packedSize(list.get()) : 0);
  EXPECT_LE(testheap::peakBytes(), bound);
  const unsigned long long peak = testheap::peakBytes();
  ::testing::Test::RecordProperty(name, std::to_string(peak));
  std::printf("%s: %llu\n", name.c_str(), peak);
  return list;
}

FakeService serving(std::string response, std::size_t piece = 0) {
  FakeService s;
  s.response = std::move(response);
  s.piece = piece;
  return s;
}

std::string noise(std::size_t n, std::uint32_t seed, bool zeros) {
  std::string out(n, '\0');
  Lcg random(seed);
  for (char &c : out) {
    c = static_cast<char>(random.next());
    if (!zeros && c == '\0') c = '{';
  }
  return out;
}

TEST(Hostile, GarbageBytes) {
  // Bytes of every value but zero, then the same with zero bytes among them:
  // the parser's reading of the text up to the first zero, nothing more.
  for (bool zeros : {false, true}) {
    SCOPED_TRACE(zeros ? "with zero bytes" : "without zero bytes");
    const std::string junk = noise(256 * 1024, zeros ? 7 : 11, zeros);
    ListPtr list = scanAgainst(serving(junk), zeros ? "peak_heap_bytes_with_zeros" : "peak_heap_bytes_without_zeros");
    expectSameList(list.get(), parsedDirectly(junk).get());
  }
}

TEST(Hostile, EmbeddedZeroBytesEndThePage) {
  static const char kPage[] = "HTTP/1.1 200 OK\r\n\r\n[{\"fid\":\"1\"},{\"fid\":\"2\"\0},{\"fid\":\"3\"}]";
  const std::string page(kPage, sizeof kPage - 1);
  ListPtr list = scanAgainst(serving(page));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(KovHASPrecords(list.get())[0].fid, 1);
}

TEST(Hostile, OneByteAtATime) {
  const std::string page = readFile(kSample);
  FakeService trickle = serving(page, 1);
  trickle.pauseMs = 1;
  ListPtr list = scanAgainst(trickle);
  // The buffer grows once per read: most bytes came on their own.
  EXPECT_GT(testheap::requests(), static_cast<long>(page.size() / 4));
  ASSERT_TRUE(list);
  expectSameList(list.get(), parsedDirectly(page).get());
}

TEST(Hostile, HundredThousandOneMemberObjects) {
  std::string page = "HTTP/1.1 200 OK\r\n\r\n[";
  for (int i = 0; i < kManyObjects; ++i) page += "{\"fid\":\"" + std::to_string(i) + "\"},";
  page += "]";
  ListPtr list = scanAgainst(serving(page));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, static_cast<std::uint32_t>(kManyObjects));
  EXPECT_EQ(list->slots, list->count);
  for (std::uint32_t i = 0; i < list->count; ++i) ASSERT_EQ(KovHASPrecords(list.get())[i].fid, static_cast<int>(i));
}

TEST(Hostile, SixtyFourMebibytePage) {
  // One object at the very end: only a fetch that read every byte finds it.
  std::string page = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string last = "[{\"fid\":\"64\",\"haspid\":\"end\"}]";
  page.resize(kLargePage - last.size(), ' ');
  page += last;
  ListPtr list = scanAgainst(serving(page));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(KovHASPrecords(list.get())[0].fid, 64);
  EXPECT_STREQ(KovHASPrecords(list.get())[0].haspid, "end");
}

TEST(Hostile, ResetInMidPage) {
  // The first half of a good page, then a reset: the partial page is
  // dropped, never parsed.
  FakeService reset = serving(readFile(kSample));
  reset.mode = FakeService::kReset;
  reset.piece = reset.response.size() / 2;
  ListPtr list = scanAgainst(reset);
  if (underWine() && list) {
    // What Wine hands over when it reads the reset as a close looks like a
    // short page that ended normally (a reset it catches is dropped).
    expectSameList(list.get(), parsedDirectly(reset.response.substr(0, reset.piece)).get());
  } else {
    EXPECT_EQ(list, nullptr);
  }
}

TEST(Hostile, AcceptsAndNeverReads) {
  // The request fits the socket's buffers, so sending never blocks; the
  // service then closes unread: nothing was received.
  FakeService deaf;
  deaf.mode = FakeService::kDeaf;
  deaf.stallMs = 1500;
  ListPtr list = scanAgainst(deaf);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
