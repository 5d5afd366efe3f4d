// The licence text parser, one labelled case a line.  Every case is read by
// the library's reader and by the byte-at-a-time reference it must match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guarded.h"
#include "lic_reference.h"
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

struct Reader {
  const char *name;
  void (*read)(const char *, int, LicTerms *);
};
const Reader kReaders[] = {{"library", kovhasp::parseLicText}, {"reference", kovhasp::reference::parseLicText}};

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
    {"name flush with the end", "Time Period Start: Thu", LIC_PERIOD, -1, {4, 0, 0, 0, 0, 0}, kBefore},
    {"period after other words",
     "Licence: Time Period (5) End: Mon Jan 2, 2023 4:05",
     LIC_PERIOD,
     5,
     kBefore,
     {1, 2, 0, 2023, 4, 5}},
    {"second period word is not the count", "Time PeriodTime Period (3)", LIC_OTHER, -1, kBefore, kBefore},
    {"near misses before the word", "Time Perio Tim Time Period(7)", LIC_OTHER, 7, kBefore, kBefore},
    {"start word overlapping itself", "Time Period SStart:Mon", LIC_PERIOD, -1, {1, 0, 0, 0, 0, 0}, kBefore},
    {"end before start is not read", "Time Period End: Mon Start: Tue", LIC_PERIOD, -1, {2, 0, 0, 0, 0, 0}, kBefore},
    {"end right after the start word", "Time Period Start: End: Mon", LIC_PERIOD, -1, kBefore, {1, 0, 0, 0, 0, 0}},
    {"month where the day stands", "Time Period Start: Feb Thu 3", LIC_PERIOD, -1, {-1, 0, 1, 0, 0, 0}, kBefore},
    {"day where the month stands", "Time Period Start: Sun Sat 3", LIC_PERIOD, -1, {0, 0, 0, 0, 0, 0}, kBefore},
    {"month where the day stands in a usual date",
     "Time Period Start: Jan Feb 29, 2015 15:46",
     LIC_PERIOD,
     -1,
     {-1, 0, 0, 0, 0, 0},
     kBefore},
    {"every white space",
     "Time Period\t\n( 9)\vStart:\fFri\rDec\t 31 ,\n,1999\v 23: 59",
     LIC_PERIOD,
     9,
     {5, 31, 11, 1999, 23, 59},
     kBefore},
    {"signs", "Time Period (-4) Start: Wed Mar +7, -12 -1:+2", LIC_PERIOD, -4, {3, 7, 2, -12, -1, 2}, kBefore},
    {"sign without digits", "Time Period (- 4) Start: Wed - 7", LIC_PERIOD, 0, {3, 0, 0, 0, 0, 0}, kBefore},
    {"eight digits", "Execution;12345678", LIC_EXECUTION, 12345678, kUntouched, kUntouched},
    {"nine digits", "Execution;123456789x", LIC_EXECUTION, 123456789, kUntouched, kUntouched},
    {"largest count", "Execution;2147483647", LIC_EXECUTION, 2147483647, kUntouched, kUntouched},
    {"smallest count", "Execution;-2147483648", LIC_EXECUTION, INT32_MIN, kUntouched, kUntouched},
    {"below the smallest", "Execution;-2147483649", LIC_EXECUTION, INT32_MIN, kUntouched, kUntouched},
    {"far past the largest", "Execution;-99999999999999999999", LIC_EXECUTION, INT32_MIN, kUntouched, kUntouched},
    {"leading zeros", "Execution;0000000000000000000042", LIC_EXECUTION, 42, kUntouched, kUntouched},
    {"white space and sign", "Execution; \t+12", LIC_EXECUTION, 12, kUntouched, kUntouched},
    {"bytes either side of the digits", "Execution;5/9", LIC_EXECUTION, 5, kUntouched, kUntouched},
    {"colon after a digit", "Execution;5:9", LIC_EXECUTION, 5, kUntouched, kUntouched},
    {"high byte that masks to a digit", "Execution;7\xb9", LIC_EXECUTION, 7, kUntouched, kUntouched},
    {"high byte that masks to a name", "Time Period Start: \xd4hu Jan 1", LIC_PERIOD, -1, {-1, 0, 0, 0, 0, 0}, kBefore},
    {"semicolon within the first nine", "Executio;n;4", LIC_OTHER, -1, kBefore, kBefore},
    {"first semicolon counts", "Execution;;4", LIC_EXECUTION, 0, kUntouched, kUntouched},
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
  for (const Reader &r : kReaders) {
    SCOPED_TRACE(r.name);
    // The value ends right where the page's closing quote would stand; the
    // quote is the last readable byte, so nothing past it can be touched.
    std::string page = std::string(c.text) + "\"";
    GuardedText text(page);
    LicTerms lic;
    lic.kind = lic.count = 99;
    lic.start = lic.end = LicDate{9, 9, 9, 9, 9, 9};
    r.read(text.data(), static_cast<int>(page.size() - 1), &lic);
    EXPECT_EQ(lic.kind, c.kind);
    EXPECT_EQ(lic.count, c.count);
    expectDate(lic.start, c.start, "start");
    expectDate(lic.end, c.end, "end");
    EXPECT_EQ(std::string(text.data()), page);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LicText, ::testing::ValuesIn(kCases));

TEST(LicText, EveryPrefixAsTheReference) {
  // Values that stop inside each of their fixed words, names and numbers,
  // their last byte flush against the guard page: each prefix must read as
  // the reference reads it, without touching anything past the value.
  const char *const texts[] = {
      "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05",
      "Execution counter;-2147483649 left",
      "Perpetual",
      "Expiration date: Tue Jun 3, 2025 7:08 Time Period(123456789012)Start:Mon End:Dec",
      "Time Period\t( +00000000017 )  Start:  Fri ,Oct 0009,,2026 0:1End:\r\nWed Nov 30 , 2027  23 : 59",
  };
  for (const char *full : texts) {
    const std::string s(full);
    for (std::size_t n = 0; n <= s.size(); ++n) {
      GuardedText text(s.substr(0, n), false);
      LicTerms got, want;
      std::memset(&got, 0x5A, sizeof got);
      std::memset(&want, 0x5A, sizeof want);
      kovhasp::parseLicText(text.data(), static_cast<int>(n), &got);
      kovhasp::reference::parseLicText(text.data(), static_cast<int>(n), &want);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s.substr(0, n);
    }
  }
}

TEST(LicText, EveryByteChangedAsTheReference) {
  // The usual texts with each byte in turn replaced by a byte that ends,
  // lengthens or breaks what it stands in (a digit, a space, the
  // separators, a letter, a zero, a high byte whose low bits are a digit's or
  // a letter's), and with one byte taken out: each must read as the
  // reference reads it.
  const char *const texts[] = {
      "Time Period (30 days) Start: Thu Jan 29, 2015 15:46 End: Sat Feb 28, 2015 9:05",
      "Time Period (365 days) Start: Mon Dec 1, 2026 0:00 End: Wed Nov 30, 2027 23:59",
      "Execution counter;123",
  };
  const char kBytes[] = {'0', '9', '/', ':', ' ', '\t', ',', ';', '(', 'S', 'E', 'a', '\0', '\xb5', '\xd4'};
  for (const char *base : texts) {
    const std::string s(base);
    std::vector<std::string> variants;
    for (std::size_t i = 0; i < s.size(); ++i) {
      for (char b : kBytes) variants.push_back(s.substr(0, i) + b + s.substr(i + 1));
      variants.push_back(s.substr(0, i) + s.substr(i + 1));
    }
    for (const std::string &v : variants) {
      GuardedText text(v, false);
      LicTerms got, want;
      std::memset(&got, 0x5A, sizeof got);
      std::memset(&want, 0x5A, sizeof want);
      kovhasp::parseLicText(text.data(), static_cast<int>(v.size()), &got);
      kovhasp::reference::parseLicText(text.data(), static_cast<int>(v.size()), &want);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v;
    }
  }
}

}  // namespace
