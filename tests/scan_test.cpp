// The scan from end to end, through the library's exports, against a fake
// licence manager on 127.0.0.1:1947 (inside this test's own network
// namespace).
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>

#include "fake_lm.h"
#include "kovhasp.h"
#include "packed_size.h"

namespace {

const std::string kSample = KOVHASP_PAGES_DIR "/small-table.http";
const std::string kRequest = "GET /_int_/tab_feat.html HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n";

struct ListFreer {
  void operator()(FeatList *l) const { KovHASPfreeFeatList(l); }
};
using ListPtr = std::unique_ptr<FeatList, ListFreer>;

FakeService serving(std::string response, std::size_t piece = 0, int pauseMs = 0) {
  FakeService s;
  s.response = std::move(response);
  s.piece = piece;
  s.pauseMs = pauseMs;
  return s;
}

// Little-endian readers over the block's raw bytes.
std::uint32_t u32(const void *block, std::size_t at) {
  const unsigned char *b = static_cast<const unsigned char *>(block) + at;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::int32_t i32(const void *block, std::size_t at) { return static_cast<std::int32_t>(u32(block, at)); }
std::uint16_t u16(const void *block, std::size_t at) {
  const unsigned char *b = static_cast<const unsigned char *>(block) + at;
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
// What the C heap holds for a block the library returned: at least the
// bytes asked for, and exactly those under ASan and TSan.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kExactBlockSize = true;
#else
constexpr bool kExactBlockSize = false;
#endif
std::size_t heapBlockSize(void *block) {
#ifdef _WIN32
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}
const char *ptr(const void *block, std::size_t at) {
  const char *p;
  std::memcpy(&p, static_cast<const char *>(block) + at, sizeof p);
  return p;
}

TEST(Scan, SendsTheRequestAndReadsEveryRecord) {
  ListPtr list;
  std::string request;
  {
    FakeLicenceManager lm(serving(readFile(kSample)));
    list.reset(KovHASPscandev(0));
    request = lm.request();
  }
  EXPECT_EQ(request, kRequest);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 5u);
  EXPECT_EQ(list->slots, 5u);
}

// The bytes of the block at the offsets the boundary layout gives, read
// without the structure definitions (so the header cannot hide a fault).
TEST(Scan, BlockBytesAtTheirOffsets) {
  ListPtr list;
  {
    FakeLicenceManager lm(serving(readFile(kSample)));
    list.reset(KovHASPscandev(0));
  }
  ASSERT_TRUE(list);
  // The released layouts: packed to 4 bytes everywhere but x64 Windows,
  // whose natural layout pads the first text pointer to 88.
  const std::size_t P = sizeof(void *);
#ifdef _WIN64
  const std::size_t T = 88;
#else
  const std::size_t T = 84;
#endif
  const std::size_t R = T + 3 * P;  // 96 on 32-bit targets, 108 on x86-64 Linux, 112 on x64 Windows
  static_assert(sizeof(FeatRecord) == R, "record size");
  const char *b = reinterpret_cast<const char *>(list.get());
  ASSERT_EQ(u32(b, 0), 5u);
  ASSERT_EQ(u32(b, 4), 5u);
  const char *pool = b + 8 + 5 * R;
  EXPECT_EQ(*pool, '\0');

  struct Want {
    std::uint32_t ndx;
    std::int32_t fid;
    std::uint16_t acc;
    unsigned char unusable, isloc, ip[4];
    std::int32_t kind, count, start[6], end[6];
    const char *haspid, *ven, *prname;
  };
  const Want want[] = {
      {1,
       0,
       3,
       0,
       1,
       {127, 0, 0, 1},
       1,
       -1,
       {-1, 0, 0, 0, 0, 0},
       {-1, 0, 0, 0, 0, 0},
       "314159265",
       "48213",
       "Kovhasp Demo"},
      {2,
       10,
       1,
       0,
       1,
       {127, 0, 0, 1},
       2,
       25,
       {-1, 0, 0, 0, 0, 0},
       {-1, 0, 0, 0, 0, 0},
       "314159265",
       "48213",
       "Kovhasp Demo"},
      {3,
       11,
       7,
       0,
       1,
       {127, 0, 0, 1},
       4,
       30,
       {4, 29, 0, 2026, 15, 46},
       {6, 28, 1, 2026, 9, 5},
       "314159265",
       "48213",
       "Reporting"},
      {4,
       5,
       2,
       1,
       0,
       {192, 168, 1, 20},
       3,
       7,
       {-1, 0, 0, 0, 0, 0},
       {-1, 0, 0, 0, 0, 0},
       "271828182",
       "42",
       "Reporting"},
      {5, 6, 6, 0, 0, {192, 168, 1, 20}, 3, -1, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}, "271828182", "42", ""},
  };
  // The pool ends where packing puts its end: the texts fill it exactly,
  // and the block the heap gave holds it.
  PackedSize packed(5);
  for (const Want &w : want) packed.text(std::strlen(w.haspid)).text(std::strlen(w.ven)).text(std::strlen(w.prname));
  const char *const poolEnd = b + static_cast<std::size_t>(packed);
  if (kExactBlockSize) {
    EXPECT_EQ(heapBlockSize(list.get()), static_cast<std::size_t>(packed));
  } else {
    EXPECT_GE(heapBlockSize(list.get()), static_cast<std::size_t>(packed));
  }
  const char *lastEnd = pool + 1;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Want &w = want[i];
    const char *r = b + 8 + static_cast<std::size_t>(i) * R;
    EXPECT_EQ(u32(r, 0), w.ndx);
    EXPECT_EQ(i32(r, 4), w.fid);
    EXPECT_EQ(u16(r, 8), w.acc);
    EXPECT_EQ(static_cast<unsigned char>(r[10]), w.unusable);
    EXPECT_EQ(static_cast<unsigned char>(r[11]), w.isloc);
    EXPECT_EQ(std::memcmp(r + 12, w.ip, 4), 0);
    EXPECT_EQ(i32(r, 16), w.kind);
    EXPECT_EQ(i32(r, 20), w.count);
    for (int f = 0; f < 6; ++f) {
      EXPECT_EQ(i32(r, 24 + 4 * static_cast<std::size_t>(f)), w.start[f]) << "start field " << f;
      EXPECT_EQ(i32(r, 48 + 4 * static_cast<std::size_t>(f)), w.end[f]) << "end field " << f;
    }
    const char *texts[3] = {w.haspid, w.ven, w.prname};
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(i32(r, 72 + 4 * static_cast<std::size_t>(t)), static_cast<std::int32_t>(std::strlen(texts[t])));
      const char *p = ptr(r, T + P * static_cast<std::size_t>(t));
      ASSERT_TRUE(p >= pool && p + std::strlen(texts[t]) < poolEnd) << "text inside the pool";
      EXPECT_STREQ(p, texts[t]);
      if (p + std::strlen(p) + 1 > lastEnd) lastEnd = p + std::strlen(p) + 1;
    }
  }
  EXPECT_EQ(lastEnd, poolEnd) << "the last text ends the pool";
}

TEST(Scan, LocalOnlyKeepsLocalKeys) {
  ListPtr list;
  {
    FakeLicenceManager lm(serving(readFile(kSample)));
    list.reset(KovHASPscandev(1));
  }
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 3u);
  for (std::uint32_t i = 0; i < list->count; ++i) EXPECT_EQ(KovHASPrecords(list.get())[i].isloc, 1);
}

TEST(Scan, ResponseInSmallPiecesReadsTheSame) {
  ListPtr whole, pieces;
  {
    FakeLicenceManager lm(serving(readFile(kSample)));
    whole.reset(KovHASPscandev(0));
  }
  {
    FakeLicenceManager lm(serving(readFile(kSample), 97, 30));
    pieces.reset(KovHASPscandev(0));
  }
  ASSERT_TRUE(whole);
  ASSERT_TRUE(pieces);
  ASSERT_EQ(whole->count, pieces->count);
  for (std::uint32_t i = 0; i < whole->count; ++i) {
    const FeatRecord &a = KovHASPrecords(whole.get())[i], &b = KovHASPrecords(pieces.get())[i];
    EXPECT_EQ(std::memcmp(&a, &b, offsetof(FeatRecord, haspid)), 0) << i;
    EXPECT_STREQ(a.prname, b.prname);
  }
}

TEST(Scan, LargePageInManySmallReads) {
  std::string page = "HTTP/1.1 200 OK\r\n\r\n[";
  for (int i = 0; i < 400; ++i)
    page += "{\"fid\":\"" + std::to_string(i) + "\",\"haspid\":\"k" + std::to_string(i / 50) + "\"},\n";
  page += "]";
  ListPtr list;
  {
    FakeLicenceManager lm(serving(page, 1000, 1));
    list.reset(KovHASPscandev(0));
  }
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count, 400u);
  EXPECT_EQ(KovHASPrecords(list.get())[399].fid, 399);
  EXPECT_STREQ(KovHASPrecords(list.get())[399].haspid, "k7");
}

TEST(Scan, NullWithoutAUsefulAnswer) {
  {
    FakeService silent;
    silent.mode = FakeService::kSilent;
    FakeLicenceManager lm(silent);
    EXPECT_EQ(KovHASPscandev(0), nullptr) << "closed without a byte";
    EXPECT_TRUE(lm.connected());
  }
  {
    FakeLicenceManager lm(serving("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot found"));
    EXPECT_EQ(KovHASPscandev(0), nullptr) << "no feature";
  }
  {
    FakeLicenceManager lm(serving("HTTP/1.1 200 OK\r\n\r\n[{\"ndx\":\"1\",\"haspid\":\"1\"}]"));
    EXPECT_EQ(KovHASPscandev(0), nullptr) << "objects without a feature number";
  }
}

TEST(Scan, NothingListening) {
  requireIsolatedNetwork();
  EXPECT_EQ(KovHASPscandev(0), nullptr);
}

TEST(Scan, StalledServiceGivesNull) {
  FakeService stall;
  stall.mode = FakeService::kStall;
  stall.response = readFile(kSample);
  // A whole first object, then silence well past the ten one-second waits:
  // only a fetch that gives up returns null here; one that waited for the
  // close would parse that object.
  stall.piece = stall.response.find("},") + 2;
  stall.stallMs = 15000;
  FakeLicenceManager lm(stall);
  EXPECT_EQ(KovHASPscandev(0), nullptr);
}

TEST(Release, BothNamesFreeAnyBlockAndAcceptNull) {
  KovHASPfreeFeatList(nullptr);
  KovHASPfreeSList(nullptr);
  KovHASPfreeFeatList(std::malloc(16));
  KovHASPfreeSList(std::malloc(16));
}

}  // namespace
