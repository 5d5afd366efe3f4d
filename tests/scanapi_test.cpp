// The scan module through its exports only, against a fake licence manager
// on 127.0.0.1:1947 (inside this test's own network namespace): how each
// failure of the service reads, what the report holds, and separate scans
// on many threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_lm.h"
#include "kovscan.h"

#include "under_wine.h"

namespace {

struct ReportFreer {
  void operator()(kovscan_report *r) const { kovscan_free(r); }
};
using ReportPtr = std::unique_ptr<kovscan_report, ReportFreer>;

kovscan_options options(int deadlineMs = 0, int stallMs = 0, std::uint32_t pageCap = 0, int localOnly = 0) {
  kovscan_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.local_only = localOnly;
  o.deadline_ms = deadlineMs;
  o.stall_ms = stallMs;
  o.page_cap = pageCap;
  return o;
}

ReportPtr scan(const kovscan_options &o, int *outcome) {
  kovscan_report *r = nullptr;
  *outcome = kovscan_scan(&o, &r);
  return ReportPtr(r);
}

std::string text(const kovscan_report *r, std::uint32_t at, std::uint32_t len) {
  EXPECT_LE(static_cast<std::size_t>(at) + len, r->text_bytes);
  EXPECT_EQ(r->texts[at + len], '\0');
  return std::string(r->texts + at, len);
}

std::string page(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
}

std::string record(int ndx, int fid, const char *key, const char *product, const char *lic, const char *isloc = "1") {
  return "{\"ndx\":\"" + std::to_string(ndx) + "\",\"fid\":\"" + std::to_string(fid) + "\",\"haspid\":\"" + key +
         "\",\"ven\":\"5150\",\"prname\":\"" + product + "\",\"isloc\":\"" + isloc +
         "\",\"ip\":\"127.0.0.1\",\"unusable\":\"0\",\"acc\":\"Loc Net\",\"lic\":\"" + lic + "\"}";
}

// How each way the service can fail reads: outcome, its word, the status,
// and no records unless listed.
struct FailureCase {
  const char *why;
  FakeService::Mode mode;
  std::string response;
  std::size_t piece;
  int pauseMs, stallMs;     // the service's
  kovscan_options options;  // the scan's
  int outcome;
  const char *word;
  int status;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReadAsTheirOutcome) {
  FailureCase c = GetParam();
  const bool wineReset = c.mode == FakeService::kReset && underWine();
  FakeService s;
  s.mode = c.mode;
  s.response = c.response;
  s.piece = c.piece;
  s.pauseMs = c.pauseMs;
  s.stallMs = c.stallMs;
  FakeLicenceManager lm(s);
  int outcome = 0;
  const auto begin = std::chrono::steady_clock::now();
  ReportPtr r = scan(c.options, &outcome);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_TRUE(r);
  if (wineReset && outcome != c.outcome) {
    // Wine hands a reset that comes after the bytes it has taken in over
    // as a close: a page short of its head's end.
    c.outcome = KOVSCAN_TRUNCATED;
    c.word = "truncated";
    c.status = 200;
  }
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(r->outcome, c.outcome);
  EXPECT_STREQ(kovscan_outcome_word(outcome), c.word);
  EXPECT_EQ(r->http_status, c.status);
  EXPECT_EQ(r->count, 0u);
  EXPECT_EQ(r->size, sizeof(kovscan_report));
  // A bounded scan ends near its bound, not at the service's pleasure (the
  // trickling service would hold it a minute).
  EXPECT_LT(seconds, 10.0);
}

const std::string kRecords = "[\n" + record(1, 1, "4711", "Alpha", "Perpetual") + "\n]\n";

INSTANTIATE_TEST_SUITE_P(
    Scan, Failures,
    ::testing::Values(
        FailureCase{"empty page", FakeService::kServe, page("[\n]\n"), 0, 0, 0, options(), KOVSCAN_EMPTY, "empty", 200},
        FailureCase{"closed at once", FakeService::kSilent, "", 0, 0, 0, options(), KOVSCAN_CLOSED, "closed", 0},
        FailureCase{"reset", FakeService::kReset, page(kRecords), 20, 0, 0, options(), KOVSCAN_RESET, "reset", 0},
        FailureCase{"not found", FakeService::kServe, "HTTP/1.1 404 Not Found\r\n\r\n" + kRecords, 0, 0, 0, options(),
                    KOVSCAN_HTTP_ERROR, "http_error", 404},
        FailureCase{"not HTTP", FakeService::kServe, "SSH-2.0-x\r\n", 0, 0, 0, options(), KOVSCAN_HTTP_ERROR,
                    "http_error", 0},
        FailureCase{"short of its length", FakeService::kServe,
                    "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + kRecords, 0, 0, 0, options(), KOVSCAN_TRUNCATED,
                    "truncated", 200},
        FailureCase{"quiet past the stall budget", FakeService::kStall, page(kRecords), 10, 0, 3000, options(0, 300),
                    KOVSCAN_STALLED, "stalled", 0},
        FailureCase{"one byte every 0.2 s past the deadline", FakeService::kServe, page(kRecords), 1, 200, 0,
                    options(800), KOVSCAN_TIMEOUT, "timeout", 0},
        FailureCase{"deaf past the deadline", FakeService::kDeaf, "", 0, 0, 3000, options(500), KOVSCAN_TIMEOUT,
                    "timeout", 0},
        FailureCase{"endless past the cap", FakeService::kEndless, page(kRecords), 0, 0, 0, options(0, 0, 65536),
                    KOVSCAN_TOO_LARGE, "too_large", 0}),
    [](const ::testing::TestParamInfo<FailureCase> &i) {
      std::string n;
      for (const char *p = i.param.why; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(Scan, NothingListeningIsRefused) {
  int outcome = 0;
  ReportPtr r = scan(options(2000), &outcome);
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome, KOVSCAN_REFUSED);
  EXPECT_STREQ(kovscan_outcome_word(outcome), "refused");
  EXPECT_EQ(r->count, 0u);
}

TEST(Scan, BadArgumentsScanNothing) {
  kovscan_report *r = reinterpret_cast<kovscan_report *>(&r);
  kovscan_options o = options();
  EXPECT_EQ(kovscan_scan(&o, nullptr), KOVSCAN_INVALID);
  o.size = 16;  // older than any version of the options
  EXPECT_EQ(kovscan_scan(&o, &r), KOVSCAN_INVALID);
  EXPECT_EQ(r, nullptr);
  EXPECT_STREQ(kovscan_outcome_word(KOVSCAN_INVALID), "invalid");
  EXPECT_STREQ(kovscan_outcome_word(99), "unknown");
  kovscan_free(nullptr);
}

TEST(Scan, WordsAndVersion) {
  const char *kinds[] = {"unknown", "perpetual", "executions", "other", "period", "expiration", "expired", "unknown"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(kovscan_kind_word(k), kinds[k]) << k;
  EXPECT_STREQ(kovscan_version(), KOVSCAN_VERSION_STRING);
}

// Every licence form, with the service's own words and dates read in the
// zone the test sets.
TEST(Report, LicencesAsTheServiceMeansThem) {
#ifdef _WIN32
  _putenv("TZ=UTC0");
  _tzset();
#else
  setenv("TZ", "UTC0", 1);
  tzset();
#endif
  const std::string body =
      "[\n" + record(1, 1, "4711", "Alpha", "Perpetual") + ",\n" +
      record(2, 2, "4711", "Alpha", "Execution counter;12") + ",\n" +
      record(3, 3, "4711", "Alpha", "Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2026 9:05") +
      ",\n" + record(4, 4, "4711", "Alpha", "Expiration Date: Sun Jan 31, 2027 23:59") + ",\n" +
      record(5, 5, "4711", "Alpha", "Expired") + ",\n" + record(6, 6, "4711", "Alpha", "Subscription pending") + ",\n" +
      "{\"ndx\":\"7\",\"fid\":\"7\",\"haspid\":\"4711\",\"ven\":\"5150\",\"prname\":\"Alpha\"}\n]\n";
  FakeService s;
  s.response = page(body);
  FakeLicenceManager lm(s);
  int outcome = 0;
  ReportPtr r = scan(options(5000), &outcome);
  ASSERT_TRUE(r);
  ASSERT_EQ(outcome, KOVSCAN_LISTED);
  ASSERT_EQ(r->count, 7u);
  ASSERT_EQ(r->record_size, sizeof(kovscan_feature));
  struct Want {
    int kind, count;
    unsigned has;
    const char *text;
    kovscan_date start, end;
    std::int64_t startSeconds, endSeconds;
  };
  const unsigned kText = KOVSCAN_HAS_TEXT, kStart = KOVSCAN_HAS_START | KOVSCAN_HAS_START_SECONDS,
                 kEnd = KOVSCAN_HAS_END | KOVSCAN_HAS_END_SECONDS;
  const Want want[] = {
      {KOVSCAN_PERPETUAL, -1, kText, "Perpetual", {}, {}, 0, 0},
      {KOVSCAN_EXECUTIONS, 12, kText, "Execution counter;12", {}, {}, 0, 0},
      {KOVSCAN_PERIOD,
       30,
       kText | kStart | kEnd,
       "Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2026 9:05",
       {2026, 1, 29, 15, 46, 4},
       {2026, 2, 28, 9, 5, 6},
       1769701560,
       1772269500},
      {KOVSCAN_EXPIRATION,
       -1,
       kText | kEnd,
       "Expiration Date: Sun Jan 31, 2027 23:59",
       {},
       {2027, 1, 31, 23, 59, 0},
       0,
       1801439940},
      {KOVSCAN_EXPIRED, -1, kText, "Expired", {}, {}, 0, 0},
      {KOVSCAN_OTHER, -1, kText, "Subscription pending", {}, {}, 0, 0},
      {KOVSCAN_OTHER, -1, 0, "", {}, {}, 0, 0},
  };
  for (std::uint32_t i = 0; i < r->count; ++i) {
    SCOPED_TRACE(i);
    const kovscan_feature *f = kovscan_record(r.get(), i);
    const kovscan_licence &l = f->licence;
    const Want &w = want[i];
    EXPECT_EQ(f->ndx, i + 1);
    EXPECT_EQ(f->feature, static_cast<int>(i + 1));
    EXPECT_EQ(text(r.get(), f->key_at, f->key_len), "4711");
    EXPECT_EQ(text(r.get(), f->vendor_at, f->vendor_len), "5150");
    EXPECT_EQ(text(r.get(), f->product_at, f->product_len), "Alpha");
    EXPECT_EQ(l.kind, w.kind);
    EXPECT_EQ(l.count, w.count);
    EXPECT_EQ(l.has, w.has);
    EXPECT_EQ(text(r.get(), l.text_at, l.text_len), w.text);
    EXPECT_EQ(0, std::memcmp(&l.start, &w.start, sizeof l.start));
    EXPECT_EQ(0, std::memcmp(&l.end, &w.end, sizeof l.end));
    EXPECT_EQ(l.start_seconds, w.startSeconds);
    EXPECT_EQ(l.end_seconds, w.endSeconds);
  }
  const kovscan_feature *first = kovscan_record(r.get(), 0);
  EXPECT_EQ(first->access, static_cast<unsigned>(KOVSCAN_ACCESS_LOC | KOVSCAN_ACCESS_NET));
  EXPECT_EQ(first->local, 1);
  EXPECT_EQ(0, std::memcmp(first->address, "\x7f\0\0\x01", 4));
  const kovscan_feature *bare = kovscan_record(r.get(), 6);
  EXPECT_EQ(bare->access, static_cast<unsigned>(KOVSCAN_ACCESS_NONE));
  EXPECT_EQ(bare->local, -1);
  EXPECT_EQ(kovscan_record(r.get(), 7), nullptr);
}

// Page order, repeats and a key split by another's records kept, past the
// exports' cap of 255 product names.
TEST(Report, EveryRecordInPageOrder) {
  std::string body = "[\n";
  const int kProducts = 300;
  for (int i = 0; i < kProducts; ++i)
    body += record(i + 1, 1, "1001", ("P" + std::to_string(i)).c_str(), "Perpetual") + ",\n";
  body += record(kProducts + 1, 2, "2002", "Other", "Perpetual", "0") + ",\n";
  body += record(kProducts + 2, 1, "1001", "P0", "Perpetual") + ",\n";  // a repeat, after the split
  body += record(kProducts + 3, 1, "1001", "P0", "Perpetual") + "\n]\n";
  FakeService s;
  s.response = page(body);
  s.connections = 2;
  FakeLicenceManager lm(s);
  int outcome = 0;
  ReportPtr r = scan(options(5000), &outcome);
  ASSERT_EQ(outcome, KOVSCAN_LISTED);
  ASSERT_EQ(r->count, static_cast<unsigned>(kProducts + 3));
  for (std::uint32_t i = 0; i < r->count; ++i) EXPECT_EQ(kovscan_record(r.get(), i)->ndx, i + 1);
  // Equal texts share one offset, however far apart their records.
  EXPECT_EQ(kovscan_record(r.get(), 0)->key_at, kovscan_record(r.get(), kProducts + 1)->key_at);
  EXPECT_EQ(kovscan_record(r.get(), 0)->licence.text_at, kovscan_record(r.get(), kProducts)->licence.text_at);
  const kovscan_feature *remote = kovscan_record(r.get(), kProducts);
  EXPECT_EQ(text(r.get(), remote->key_at, remote->key_len), "2002");
  EXPECT_EQ(remote->local, 0);
  // Local only: the remote key's record left out, the rest as they were.
  ReportPtr local = scan(options(5000, 0, 0, 1), &outcome);
  ASSERT_EQ(outcome, KOVSCAN_LISTED);
  EXPECT_EQ(local->count, static_cast<unsigned>(kProducts + 2));
  EXPECT_EQ(kovscan_record(local.get(), kProducts)->ndx, static_cast<unsigned>(kProducts + 2));
}

// Separate scans on many threads, each into its own report.
TEST(Scan, ThreadsEachWithTheirReport) {
  FakeService s;
  s.response = page(kRecords);
  s.parallel = true;
  const int kThreads = 8, kEach = 5;
  s.connections = kThreads * kEach;
  FakeLicenceManager lm(s);
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &good] {
      for (int i = 0; i < kEach; ++i) {
        int outcome = 0;
        ReportPtr r = scan(options(10000), &outcome);
        if (outcome == KOVSCAN_LISTED && r->count == 1 && std::string(r->texts + r->features->key_at) == "4711")
          ++good[t];
      }
    });
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kEach) << t;
}

}  // namespace
