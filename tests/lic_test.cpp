// The licence text parser, one labelled case a line.
#include <gtest/gtest.h>

#include <string>

#include "guarded.h"
#include "scan/scan.h"

namespace {

struct Date {
  int wday, mday, mon, year, hour, min;
};
constexpr Date kBefore{-1, 0, 0, 0, 0, 0};
// What the block held before the call: Perpetual and Execution leave the
// dates alone, so they must still show this afterwards.
constexpr Date kUntouched{9, 9, 9, 9, 9, 9};

struct LicCase {
  const char *why;
  const char *text;
  int kind, count;
  Date start, end;
};

void PrintTo(const LicCase &c, std::ostream *os) { *os << c.why; }

const LicCase kCases[] = {
    {"perpetual", "Perpetual", LIC_PERPETUAL, -1, kUntouched, kUntouched},
    {"perpetual with more", "Perpetual (1 day) Start: Mon Jan 1, 2020 1:00", LIC_PERPETUAL, -1, kUntouched, kUntouched},
    {"eight bytes of perpetual", "Perpetua", LIC_OTHER, -1, kBefore, kBefore},
    {"execution count", "Execution;7", LIC_EXECUTION, 7, kUntouched, kUntouched},
    {"execution with words first", "Execution counter; 7 left", LIC_EXECUTION, 7, kUntouched, kUntouched},
    {"execution alone", "Execution", LIC_EXECUTION, -1, kUntouched, kUntouched},
    {"execution without digits", "Execution; none", LIC_EXECUTION, 0, kUntouched, kUntouched},
    {"execution count saturates", "Execution;99999999999", LIC_EXECUTION, 2147483647, kUntouched, kUntouched},
    {"time period",
     "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05",
     LIC_PERIOD,
     30,
     {4, 29, 0, 2015, 15, 46},
     {6, 28, 1, 2015, 9, 5}},
    {"period count only", "Time Period (12)", LIC_OTHER, 12, kBefore, kBefore},
    {"period without count", "Time Period", LIC_OTHER, -1, kBefore, kBefore},
    {"parenthesis without digits", "Time Period (x)", LIC_OTHER, 0, kBefore, kBefore},
    {"start with no date", "Time PeriodStart:xyz", LIC_PERIOD, -1, {-1, 0, 0, 0, 0, 0}, kBefore},
    {"end without period", "End: Sat Feb 28, 2015 9:05", LIC_OTHER, -1, kBefore, kBefore},
    {"end only", "Time Period End: Tue Dec 1, 2026 23:59", LIC_PERIOD, -1, kBefore, {2, 1, 11, 2026, 23, 59}},
    {"month without day name", "Time Period Start: Jun 3 2001 7:8", LIC_PERIOD, -1, {-1, 3, 5, 2001, 7, 8}, kBefore},
    {"end read after start", "Time Period Start: Mon End: Sun", LIC_PERIOD, -1, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"lower case words", "time period start: mon jan 1, 2020 1:00", LIC_OTHER, -1, kBefore, kBefore},
    {"other text", "Trial", LIC_OTHER, -1, kBefore, kBefore},
    {"empty", "", LIC_OTHER, -1, kBefore, kBefore},
    {"date cut at the end", "Time Period Start: Thu Ja", LIC_PERIOD, -1, {4, 0, 0, 0, 0, 0}, kBefore},
};

class LicText : public ::testing::TestWithParam<LicCase> {};

void expectDate(const LicDate &d, const Date &want, const char *which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(d.wday, want.wday);
  EXPECT_EQ(d.mday, want.mday);
  EXPECT_EQ(d.mon, want.mon);
  EXPECT_EQ(d.year, want.year);
  EXPECT_EQ(d.hour, want.hour);
  EXPECT_EQ(d.min, want.min);
}

TEST_P(LicText, Reads) {
  const LicCase &c = GetParam();
  // The value ends right where the page's closing quote would stand; the
  // quote is the last readable byte, so nothing past it can be touched.
  std::string page = std::string(c.text) + "\"";
  GuardedText text(page);
  LicTerms lic;
  lic.kind = lic.count = 99;
  lic.start = lic.end = LicDate{9, 9, 9, 9, 9, 9};
  kovhasp::parseLicText(text.data(), static_cast<int>(page.size() - 1), &lic);
  EXPECT_EQ(lic.kind, c.kind);
  EXPECT_EQ(lic.count, c.count);
  expectDate(lic.start, c.start, "start");
  expectDate(lic.end, c.end, "end");
  EXPECT_EQ(std::string(text.data()), page);
}

INSTANTIATE_TEST_SUITE_P(Forms, LicText, ::testing::ValuesIn(kCases));

TEST(LicText, ReadsNothingPastTheValue) {
  // A value that stops inside each of its fixed words, flush against the
  // guard page: each prefix must parse without touching the next byte.
  const std::string full = "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05";
  for (std::size_t n = 0; n <= full.size(); ++n) {
    GuardedText text(full.substr(0, n));
    LicTerms lic;
    kovhasp::parseLicText(text.data(), static_cast<int>(n), &lic);
    EXPECT_TRUE(lic.kind == LIC_OTHER || lic.kind == LIC_PERIOD) << n;
  }
}

}  // namespace
