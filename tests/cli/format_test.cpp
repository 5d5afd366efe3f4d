// The tool's output units: texts made safe for JSON, a terminal and the
// Prometheus format; licences in words; dates in UTC and local time; days
// left; aligned columns; the JSON and Prometheus writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "model/calendar.h"
#include "model/expiry.h"
#include "model/licence.h"
#include "render/html.h"
#include "render/json.h"
#include "render/prometheus.h"
#include "render/table.h"
#include "render/tables.h"
#include "render/text.h"

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

// ---- Texts ----------------------------------------------------------------

struct TextCase {
  // Names the case in failures. One input goes through three writers, so a row also shows where
  // their rules differ.
  const char *why;
  // Built from plain literals, which end at the first zero byte; a case with a zero byte inside
  // would need an explicit length.
  std::string in;
  std::string json;        // appendJson, quotes included
  // Well-formed printable UTF-8 passes as it is. Control, format and malformed bytes are spelled
  // byte by byte as \xNN, so nothing is lost and nothing acts on the terminal.
  std::string terminal;    // forTerminal
  // Only backslash, quote and newline have escapes here. The other ASCII control bytes and
  // malformed UTF-8 turn into U+FFFD, while C1 and format characters pass unchanged.
  std::string prometheus;  // forPrometheus
};
// Must stay in the namespace of TextCase for googletest to find it; it keeps raw control bytes of
// the input out of the parameter's printout.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.why; }

// Has to be defined before kTextCases, whose initialisers concatenate it: objects of one file are
// initialised in the order they are written.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

const TextCase kTextCases[] = {
    {"plain", "Kovhasp Demo", "\"Kovhasp Demo\"", "Kovhasp Demo", "Kovhasp Demo"},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c", "a\\\"b\\\\c"},
    {"short escapes", "\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\"", "\\x09\\x0a\\x0d\\x08\\x0c", R + "\\n" + R + R + R},
    {"other control bytes", "\x01\x1b[31m\x1f\x7f", "\"\\u0001\\u001b[31m\\u001f\\u007f\"", "\\x01\\x1b[31m\\x1f\\x7f",
     R + R + "[31m" + R + R},
    {"C1 control",
     "a\xC2\x9B"
     "b",
     "\"a\\u009bb\"", "a\\xc2\\x9bb",
     "a\xC2\x9B"
     "b"},
    {"two-byte letter", "caf\xC3\xA9", "\"caf\\u00e9\"", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"three-byte sign",
     "\xE2\x82\xAC"
     "5",
     "\"\\u20ac5\"",
     "\xE2\x82\xAC"
     "5",
     "\xE2\x82\xAC"
     "5"},
    {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"byte never in UTF-8",
     "a\xFF"
     "b",
     "\"a\\ufffdb\"", "a\\xffb", "a" + R + "b"},
    {"lead byte at the end", "a\xC3", "\"a\\ufffd\"", "a\\xc3", "a" + R},
    {"lead byte before ASCII",
     "\xC3"
     "A",
     "\"\\ufffdA\"", "\\xc3A", R + "A"},
    {"cut three-byte form: one replacement", "\xE2\x82x", "\"\\ufffdx\"", "\\xe2\\x82x", R + "x"},
    {"overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\"", "\\xc0\\xaf", R + R},
    {"overlong three-byte form", "\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\\xe0\\x80\\x80", R + R + R},
    {"surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\\xed\\xa0\\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", "\\xf4\\x90\\x80\\x80", R + R + R + R},
    {"lone continuation bytes", "\x80\xBF", "\"\\ufffd\\ufffd\"", "\\x80\\xbf", R + R},
    {"highest code point", "\xF4\x8F\xBF\xBF", "\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    // Format characters would reorder or hide what a terminal shows.
    {"right-to-left override",
     "ab\xE2\x80\xAE"
     "cd",
     "\"ab\\u202ecd\"", "ab\\xe2\\x80\\xaecd",
     "ab\xE2\x80\xAE"
     "cd"},
    {"isolate and zero-width space", "\xE2\x81\xA6x\xE2\x80\x8B", "\"\\u2066x\\u200b\"",
     "\\xe2\\x81\\xa6x\\xe2\\x80\\x8b", "\xE2\x81\xA6x\xE2\x80\x8B"},
    {"line separator and byte order mark", "\xE2\x80\xA8\xEF\xBB\xBF", "\"\\u2028\\ufeff\"",
     "\\xe2\\x80\\xa8\\xef\\xbb\\xbf", "\xE2\x80\xA8\xEF\xBB\xBF"},
    {"a tag character above the BMP", "\xF3\xA0\x80\x81", "\"\\udb40\\udc01\"", "\\xf3\\xa0\\x80\\x81",
     "\xF3\xA0\x80\x81"},
};

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreSafeForEachOutput) {
  const TextCase &c = GetParam();
  std::string json;
  // Appends to what the string holds, so it starts empty here for the whole result to be compared.
  appendJson(json, c.in);
  EXPECT_EQ(json, c.json);
  // Catches bytes from 0x80 up on either kind of char: where char is signed they are negative and
  // fail the first half, where it is unsigned they fail the second.
  for (char b : json) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "JSON output is printable ASCII";
  EXPECT_EQ(forTerminal(c.in), c.terminal);
  EXPECT_EQ(forPrometheus(c.in), c.prometheus);
}

INSTANTIATE_TEST_SUITE_P(Cases, Texts, ::testing::ValuesIn(kTextCases));

// ---- Licences and dates ---------------------------------------------------

LicDate D(int year, int mon0, int mday, int hour, int min, int wday = -1) {
  // Reorders the arguments into the struct's order: D(2026, 0, 29, 15, 46, 4) becomes {4, 29, 0,
  // 2026, 15, 46}. The month counts from 0 here, unlike in Ymd below. A weekday left out is -1.
  return LicDate{wday, mday, mon0, year, hour, min};
}
// No date at all, which the outputs treat differently from a date that is wrong: this one is left
// out of the words, a wrong one is shown as "?".
const LicDate kNone = {-1, 0, 0, 0, 0, 0};

struct LicenceCase {
  const char *why;
  LicTerms terms;
  std::string words;
  std::string json;                                // featuresJson's "licence" object, less its text
  // Left out, it means the row came without words, and the JSON must then say "text":null.
  std::optional<std::string> text = std::nullopt;  // the service's words
};
void PrintTo(const LicenceCase &c, std::ostream *os) { *os << c.why; }

const LicenceCase kLicenceCases[] = {
    {"perpetual; its dates are never read",
     {LIC_PERPETUAL, -1, D(2026, 0, 1, 0, 0), kNone},
     "perpetual",
     R"({"kind":"perpetual","count":null,"start":null,"end":null})"},
    {"executions",
     {LIC_EXECUTION, 7, kNone, kNone},
     "7 executions",
     R"({"kind":"executions","count":7,"start":null,"end":null})"},
    {"one execution",
     {LIC_EXECUTION, 1, kNone, kNone},
     "1 execution",
     R"({"kind":"executions","count":1,"start":null,"end":null})"},
    {"executions without a count",
     {LIC_EXECUTION, -1, kNone, kNone},
     "executions",
     R"({"kind":"executions","count":null,"start":null,"end":null})"},
    {"zero executions",
     {LIC_EXECUTION, 0, kNone, kNone},
     "0 executions",
     R"({"kind":"executions","count":0,"start":null,"end":null})"},
    {"full time period",
     {LIC_PERIOD, 30, D(2026, 0, 29, 15, 46, 4), D(2026, 1, 28, 9, 5, 6)},
     "time period of 30 days, 2026-01-29 15:46 to 2026-02-28 09:05",
     R"({"kind":"period","count":30,"start":"2026-01-29T15:46","end":"2026-02-28T09:05"})"},
    {"start only, no length",
     {LIC_PERIOD, -1, D(2026, 0, 29, 15, 46), kNone},
     "time period, from 2026-01-29 15:46",
     R"({"kind":"period","count":null,"start":"2026-01-29T15:46","end":null})"},
    {"end only",
     {LIC_PERIOD, 1, kNone, D(2026, 11, 31, 23, 59)},
     "time period of 1 day, until 2026-12-31 23:59",
     R"({"kind":"period","count":1,"start":null,"end":"2026-12-31T23:59"})"},
    {"a start that named nothing keeps its before values",
     {LIC_PERIOD, -1, kNone, kNone},
     "time period",
     R"({"kind":"period","count":null,"start":null,"end":null})"},
    {"numbers that are no date",
     {LIC_PERIOD, -1, D(2026, 1, 30, 10, 0), D(2026, 0, 1, 24, 0)},
     "time period, ? to ?",
     R"({"kind":"period","count":null,"start":null,"end":null})"},
    {"a period without dates keeps its length",
     {LIC_OTHER, 12, kNone, kNone},
     "other (time period of 12 days)",
     R"({"kind":"other","count":12,"start":null,"end":null})"},
    {"unknown text",
     {LIC_OTHER, -1, kNone, kNone},
     "other",
     R"({"kind":"other","count":null,"start":null,"end":null})"},
    {"a kind the header does not name",
     {99, -1, kNone, kNone},
     "other",
     R"({"kind":"other","count":null,"start":null,"end":null})"},
    // The service's own words, read where the library reads nothing.
    {"an expiration date in the page's notation",
     {LIC_OTHER, -1, kNone, kNone},
     "expires 2027-01-31 23:59",
     R"({"kind":"expiration","count":null,"start":null,"end":"2027-01-31T23:59"})",
     "Expiration Date: Sun Jan 31, 2027 23:59"},
    {"one-digit day and hour, spaces around",
     {LIC_OTHER, -1, kNone, kNone},
     "expires 2027-03-05 07:30",
     R"({"kind":"expiration","count":null,"start":null,"end":"2027-03-05T07:30"})",
     " Expiration Date:  Fri Mar 5, 2027 7:30 "},
    {"expired",
     {LIC_OTHER, -1, kNone, kNone},
     "expired",
     R"({"kind":"expired","count":null,"start":null,"end":null})",
     "Expired"},
    {"a date not on the calendar: the words as they are",
     {LIC_OTHER, -1, kNone, kNone},
     "Expiration Date: Mon Feb 30, 2027 10:00",
     R"({"kind":"other","count":null,"start":null,"end":null})",
     "Expiration Date: Mon Feb 30, 2027 10:00"},
    {"another notation",
     {LIC_OTHER, -1, kNone, kNone},
     "Expiration Date: 2027-01-31",
     R"({"kind":"other","count":null,"start":null,"end":null})",
     "Expiration Date: 2027-01-31"},
    {"a zone after the time is not guessed at",
     {LIC_OTHER, -1, kNone, kNone},
     "Expiration Date: Sun Jan 31, 2027 23:59 UTC",
     R"({"kind":"other","count":null,"start":null,"end":null})",
     "Expiration Date: Sun Jan 31, 2027 23:59 UTC"},
    {"words of its own, kept whole",
     {LIC_OTHER, -1, kNone, kNone},
     "Ask the vendor \"soon\"",
     R"({"kind":"other","count":null,"start":null,"end":null})",
     "Ask the vendor \"soon\""},
    {"a form the library reads keeps its text",
     {LIC_EXECUTION, 7, kNone, kNone},
     "7 executions",
     R"({"kind":"executions","count":7,"start":null,"end":null})",
     "Execution; 7"},
};

class Licences : public ::testing::TestWithParam<LicenceCase> {};

TEST_P(Licences, InWordsAndInJson) {
  const LicenceCase &c = GetParam();
  // Both branches must have the same type, hence the spelled-out optional. The view points into
  // the parameter, which outlives the reading made from it.
  const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
  const LicenceReading reading = readLicence(Licence(c.terms), text);
  EXPECT_EQ(inWords(reading), c.words);
  FeatureRow row;
  row.licence = reading;
  const std::string json = featuresJson({row});
  const std::size_t at = json.find("\"licence\":");
  // Must stop the test: npos + 10 would wrap round to 9, and the comparison below would look at an
  // unrelated piece of the output.
  ASSERT_NE(at, std::string::npos);
  // Drops the closing brace and goes on with the text member, so {"kind":"expired",...,"end":null}
  // becomes {"kind":"expired",...,"end":null,"text": and then the quoted words or null.
  std::string withText = c.json.substr(0, c.json.size() - 1) + ",\"text\":";
  if (c.text)
    appendJson(withText, *c.text);
  else
    withText += "null";
  // Taking in the start of the next member proves that text is the last one in the licence object.
  withText += "},\"repeat\"";
  // 10 is the length of "licence": with its quotes and colon.
  EXPECT_EQ(json.substr(at + 10, withText.size()), withText);
}

INSTANTIATE_TEST_SUITE_P(Cases, Licences, ::testing::ValuesIn(kLicenceCases));

// Months count from 1 here. Nothing is checked, so impossible dates can be built for the tests of
// refusal.
Date Ymd(int y, int m, int d, int hh = 0, int mm = 0) {
  Date r;
  r.year = y;
  r.month = m;
  r.day = d;
  r.hour = hh;
  r.minute = mm;
  return r;
}

TEST(Dates, CalendarChecksAndUnixTime) {
  EXPECT_EQ(epochSeconds(Ymd(1970, 1, 1)), 0);
  EXPECT_EQ(epochSeconds(Ymd(2026, 2, 28, 9, 5)), 1772269500);
  EXPECT_EQ(epochSeconds(Ymd(2024, 3, 1)), 1709251200);  // after a leap day
  EXPECT_EQ(epochSeconds(Ymd(1969, 12, 31, 23, 59)), -60);
  EXPECT_EQ(epochSeconds(Ymd(2000, 2, 29)), 951782400);
  EXPECT_EQ(isoDate(Ymd(1, 1, 1), 'T'), "0001-01-01T00:00");
  EXPECT_EQ(isoDate(Ymd(9999, 12, 31, 23, 59), ' '), "9999-12-31 23:59");
  for (const Date &bad :
       {Ymd(1900, 2, 29), Ymd(2026, 4, 31), Ymd(2026, 0, 1), Ymd(2026, 13, 1), Ymd(0, 1, 1), Ymd(10000, 1, 1),
        Ymd(2026, 1, 0), Ymd(2026, 1, 1, 24, 0), Ymd(2026, 1, 1, -1, 0), Ymd(2026, 1, 1, 0, 60)}) {
    EXPECT_FALSE(isCalendarDate(bad)) << bad.year << "-" << bad.month << "-" << bad.day;
    EXPECT_FALSE(epochSeconds(bad));
    EXPECT_FALSE(isoDate(bad, 'T'));
  }
}

// ---- Columns --------------------------------------------------------------

TEST(Table, AlignsColumnsAndMarksCutTexts) {
  Table t({{"NAME", false, 8}, {"N", true, 0}, {"NOTE", false, 0}});
  t.add({"short", "5", "last column is never cut, whatever its length"});
  t.add({"exactly8", "123", ""});
  t.add({"much longer name", "42", "x"});
  t.add({"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "1", "y"});
  t.add({"a\x1b", "7", "z"});
  EXPECT_EQ(t.render(), "NAME        N  NOTE\n"
                        "short       5  last column is never cut, whatever its length\n"
                        "exactly8  123\n"
                        "much ...   42  x\n"
                        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...    1  y\n"
                        "a\\x1b       7  z\n");
  EXPECT_EQ(t.render(true), "NAME                N  NOTE\n"
                            "short               5  last column is never cut, whatever its length\n"
                            "exactly8          123\n"
                            "much longer name   42  x\n"
                            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9           1  y\n"
                            "a\\x1b               7  z\n");
}

// The mark takes three columns of the limit. In the wide case 8 leaves 5: two characters fill 4,
// and a third would need 6. In the last case "a", "b" and the accented "e" fill exactly 3, as the
// combining mark has no width.
TEST(Table, CutMarkFitsNarrowColumns) {
  EXPECT_EQ(cut("abcdef", 6), "abcdef");
  EXPECT_EQ(cut("abcdefg", 6), "abc...");
  // A limit narrower than the mark still gives the whole mark, so the result can be wider than
  // asked.
  EXPECT_EQ(cut("abcd", 2), "...");
  // Wide characters take two columns: none is split, and what is kept fits.
  EXPECT_EQ(cut("\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8", 8), "\u65E5\u672C...");
  // A combining mark stays with its letter.
  EXPECT_EQ(cut("abe\u0301fghij", 6), "abe\u0301...");
}

TEST(Table, AlignsByDisplayWidth) {
  EXPECT_EQ(displayWidth("\u65E5\u672C"), 4u);
  EXPECT_EQ(displayWidth("e\u0301"), 1u);
  EXPECT_EQ(displayWidth("\xFF"), 1u);
  EXPECT_EQ(displayWidth("\U0001F600"), 2u);
  Table t({{"NAME", false, 0}, {"N", true, 0}});
  t.add({"\u65E5\u672C", "1"});
  t.add({"cafe\u0301", "2"});
  t.add({"abcde", "3"});
  EXPECT_EQ(t.render(), "NAME   N\n"
                        "\u65E5\u672C   1\n"
                        "cafe\u0301   2\n"
                        "abcde  3\n");
}

// ---- Local time and days left ---------------------------------------------

#ifndef _WIN32
// Sets TZ for one test and puts the old value back.
class Zone {
 public:
  explicit Zone(const char *tz) {
    if (const char *old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(Dates, LicenceDatesAreLocalTime) {
  // Central European time, summer time from the last Sunday of March.
  Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct {
    Date d;
    int offsetHours;
  } cases[] = {
      {Ymd(2026, 2, 28, 9, 5), 1}, {Ymd(2026, 7, 1, 12, 0), 2},  {Ymd(2026, 3, 29, 3, 30), 2},  // just after the change
      {Ymd(2126, 7, 1, 12, 0), 2},                                // beyond a 32-bit time_t
      {Ymd(1901, 1, 15, 0, 0), 1}, {Ymd(2400, 2, 29, 12, 0), 1},  // a leap day with no like in 2010..2037 but itself
  };
  LocalClock clock;
  for (int round = 0; round < 2; ++round) {  // the second from what the clock remembers
    for (const auto &c : cases) {
      EXPECT_EQ(localSeconds(c.d), *epochSeconds(c.d) - c.offsetHours * 3600)
          << c.d.year << "-" << c.d.month << "-" << c.d.day;
      EXPECT_EQ(clock.seconds(c.d), *epochSeconds(c.d) - c.offsetHours * 3600)
          << c.d.year << "-" << c.d.month << "-" << c.d.day;
    }
  }
  // The day of the change: before it and after it, told apart.
  EXPECT_EQ(clock.seconds(Ymd(2026, 3, 29, 1, 30)), *epochSeconds(Ymd(2026, 3, 29, 1, 30)) - 3600);
  EXPECT_EQ(clock.seconds(Ymd(2026, 3, 29, 4, 0)), *epochSeconds(Ymd(2026, 3, 29, 4, 0)) - 7200);
  EXPECT_EQ(clock.seconds(Ymd(2026, 10, 25, 1, 0)), *epochSeconds(Ymd(2026, 10, 25, 1, 0)) - 7200);
  EXPECT_EQ(clock.seconds(Ymd(2026, 10, 25, 4, 0)), *epochSeconds(Ymd(2026, 10, 25, 4, 0)) - 3600);
  EXPECT_EQ(parseLocalMinute("2026-02-28T09:05"), 1772269500 - 3600);
  for (const char *bad :
       {"2026-02-28 09:05", "2026-02-30T09:05", "2026-2-28T09:05", "2026-02-28T09:05Z", "", "+026-02-28T09:05"})
    EXPECT_FALSE(parseLocalMinute(bad)) << bad;
  EXPECT_FALSE(localSeconds(Ymd(2026, 2, 30)));
}
#endif

TEST(Expiry, DaysLeftAndNearness) {
  const std::int64_t now = 1772269500, day = 86400;
  struct {
    std::int64_t end;
    std::int64_t days;
    bool expired;
  } ends[] = {
      {now + 30 * day, 30, false}, {now + day, 1, false}, {now + day - 1, 0, false},
      {now + 1, 0, false},         {now, -1, true},       {now - day + 1, -1, true},
      {now - day, -2, true},
  };
  for (const auto &c : ends) {
    EXPECT_EQ(daysLeft(c.end, now), c.days) << c.end - now;
    EXPECT_EQ(expired(c.end, now), c.expired) << c.end - now;
  }
}

// ---- Whole outputs ----------------------------------------------------------

FeatureRow Row(std::string_view key, int fid, std::uint16_t acc, LicTerms lic) {
  // Marked local; tests that need a remote row change that and add an address. The access bits are
  // passed as given, so values with no meaning can be tried too.
  FeatureRow r;
  r.key = key;
  r.vendor = "48213";
  r.product = "P";
  r.local = true;
  r.feature = fid;
  r.access = Access(acc);
  r.licence = readLicence(Licence(lic), std::nullopt);
  return r;
}

// A licence outside the library's forms is shown in its own words, escaped
// as every other text of the page.
TEST(Html, LicenceWordsEscaped) {
  FeatureRow r = Row("A", 1, ACC_LOC, {LIC_OTHER, -1, kNone, kNone});
  r.licence = readLicence(Licence({LIC_OTHER, -1, kNone, kNone}), "Ask <b>\"us\"</b> & \x1b[31m");
  Report report;
  report.outcome = Outcome::listed;
  report.rows.features = {r};
  const std::string page = inventoryHtml(report, WriteSettings());
  EXPECT_NE(page.find("Ask &lt;b&gt;&quot;us&quot;&lt;/b&gt; &amp; \\x1b[31m"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>\""), std::string::npos);
}

TEST(Json, AccessAddressAndDaysLeft) {
  const LicTerms perpetual{LIC_PERPETUAL, -1, kNone, kNone};
  FeatureRow ending = Row("A", 4, ACC_NET, perpetual);
  ending.local = false;
  ending.address = "10.1.2.3";
  ending.daysLeft = 12;
  ending.expired = false;
  FeatureRow ended = Row("A", 5, ACC_NET, perpetual);
  ended.daysLeft = -3;
  ended.expired = true;
  ended.repeat = 2;
  std::vector<FeatureRow> rows = {Row("A", 1, ACC_LOC | ACC_DISP, perpetual), Row("A", 2, 0, perpetual),
                                  Row("A", 3, 0xFFFF, perpetual), ending, ended};
  judgeRows(rows, Policy());
  const std::string json = featuresJson(rows);
  EXPECT_NE(json.find(R"("feature":1,"local":true,"address":null,"access":["Loc","Disp"],"unusable":false)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("feature":2,"local":true,"address":null,"access":[],)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("feature":3,"local":true,"address":null,"access":null,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("end":null,"text":null},"repeat":1,"days_left":null,"expired":null,"state":"ok"})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("feature":4,"local":false,"address":"10.1.2.3",)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("days_left":12,"expired":false,"state":"warning"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("repeat":2,"days_left":-3,"expired":true,"state":"ended"})"), std::string::npos) << json;
  EXPECT_EQ(featuresJson({}), "[]\n");
}

TEST(Prometheus, EverySeriesOnceEveryRecordKept) {
  const LicTerms period{LIC_PERIOD, 30, D(2026, 0, 29, 15, 46), D(2026, 1, 28, 9, 5)};
  const LicTerms counted{LIC_EXECUTION, 25, kNone, kNone};
  FeatureRow timed = Row("A", 11, ACC_LOC, period);
  timed.startSeconds = 1769701560;
  timed.endSeconds = 1772269500;
  FeatureRow again = timed;  // a second licence of the same feature
  again.endSeconds = 1803805500;
  FeatureRow remote = Row("A", 1, 0xFFFF, counted);
  remote.local = false;
  remote.address = "10.1.2.3";
  remote.unusable = true;
  // Two texts that differ only in bytes the format cannot carry: the same
  // label value, so the second is told apart as a repeat.
  FeatureRow hostile1 = Row("k\"\\\n\x01", 7, ACC_NET, counted);
  FeatureRow hostile2 = Row("k\"\\\n\x02", 7, ACC_NET, counted);
  // The rows number repeats by their texts alone: the hostile pair differs.
  again.repeat = 2;
  Report report;
  report.outcome = Outcome::listed;
  report.seconds = 0.25;
  report.rows.features = {timed, remote, again, hostile1, hostile2};
  judgeRows(report.rows.features, report.policy);
  const std::string h = "key=\"k\\\"\\\\\\n" + R + "\",vendor=\"48213\",product=\"P\",feature=\"7\"";
  const std::string a11 = "key=\"A\",vendor=\"48213\",product=\"P\",feature=\"11\"";
  const std::string a1 = "key=\"A\",vendor=\"48213\",product=\"P\",feature=\"1\"";
  EXPECT_EQ(
      prometheusText(report),
      "# HELP kovhasp_up Whether the licence manager on 127.0.0.1:1947 answered the scan.\n"
      "# TYPE kovhasp_up gauge\n"
      "kovhasp_up 1\n"
      "# HELP kovhasp_scan_failed Why the scan failed: 1 for this scan's reason, 0 for the others.\n"
      "# TYPE kovhasp_scan_failed gauge\n"
      "kovhasp_scan_failed{reason=\"refused\"} 0\n"
      "kovhasp_scan_failed{reason=\"closed\"} 0\n"
      "kovhasp_scan_failed{reason=\"reset\"} 0\n"
      "kovhasp_scan_failed{reason=\"truncated\"} 0\n"
      "kovhasp_scan_failed{reason=\"http_error\"} 0\n"
      "kovhasp_scan_failed{reason=\"stalled\"} 0\n"
      "kovhasp_scan_failed{reason=\"timeout\"} 0\n"
      "kovhasp_scan_failed{reason=\"stopped\"} 0\n"
      "kovhasp_scan_failed{reason=\"too_large\"} 0\n"
      "kovhasp_scan_failed{reason=\"no_memory\"} 0\n"
      "# HELP kovhasp_scan_duration_seconds Time the scan took, or ran before it was given up.\n"
      "# TYPE kovhasp_scan_duration_seconds gauge\n"
      "kovhasp_scan_duration_seconds 0.250000\n"
      "# HELP kovhasp_features Features the licence manager lists (0: unreachable or none).\n"
      "# TYPE kovhasp_features gauge\n"
      "kovhasp_features 5\n"
      "# HELP kovhasp_features_in_state Features in each state, as check and the inventory page judge them (by -w, "
      "-c and --min-executions).\n"
      "# TYPE kovhasp_features_in_state gauge\n"
      "kovhasp_features_in_state{state=\"ended\"} 0\n"
      "kovhasp_features_in_state{state=\"critical\"} 0\n"
      "kovhasp_features_in_state{state=\"warning\"} 0\n"
      "kovhasp_features_in_state{state=\"unusable\"} 1\n"
      "kovhasp_features_in_state{state=\"executions\"} 0\n"
      "kovhasp_features_in_state{state=\"ok\"} 4\n"
      "# HELP kovhasp_feature_info A feature the licence manager lists; always 1.\n"
      "# TYPE kovhasp_feature_info gauge\n"
      "kovhasp_feature_info{" +
          a11 +
          ",local=\"1\",address=\"\",access=\"Loc\",unusable=\"0\",licence=\"period\",licence_text=\"\"} 1\n"
          "kovhasp_feature_info{" +
          a1 +
          ",local=\"0\",address=\"10.1.2.3\",access=\"\",unusable=\"1\",licence=\"executions\",licence_text=\"\"} 1\n"
          "kovhasp_feature_info{" +
          a11 +
          ",repeat=\"2\",local=\"1\",address=\"\",access=\"Loc\",unusable=\"0\",licence=\"period\",licence_text=\"\"} "
          "1\n"
          "kovhasp_feature_info{" +
          h +
          ",local=\"1\",address=\"\",access=\"Net\",unusable=\"0\",licence=\"executions\",licence_text=\"\"} 1\n"
          "kovhasp_feature_info{" +
          h +
          ",repeat=\"2\",local=\"1\",address=\"\",access=\"Net\",unusable=\"0\",licence=\"executions\",licence_text="
          "\"\"} 1\n"
          "# HELP kovhasp_feature_licence_start_seconds Start of the licence period, Unix time (the date read in local "
          "time).\n"
          "# TYPE kovhasp_feature_licence_start_seconds gauge\n"
          "kovhasp_feature_licence_start_seconds{" +
          a11 +
          "} 1769701560\n"
          "kovhasp_feature_licence_start_seconds{" +
          a11 +
          ",repeat=\"2\"} 1769701560\n"
          "# HELP kovhasp_feature_licence_end_seconds End of the licence period or expiration date, Unix time (the "
          "date read in local time).\n"
          "# TYPE kovhasp_feature_licence_end_seconds gauge\n"
          "kovhasp_feature_licence_end_seconds{" +
          a11 +
          "} 1772269500\n"
          "kovhasp_feature_licence_end_seconds{" +
          a11 +
          ",repeat=\"2\"} 1803805500\n"
          "# HELP kovhasp_feature_executions Executions a counted licence grants.\n"
          "# TYPE kovhasp_feature_executions gauge\n"
          "kovhasp_feature_executions{" +
          a1 +
          "} 25\n"
          "kovhasp_feature_executions{" +
          h +
          "} 25\n"
          "kovhasp_feature_executions{" +
          h +
          ",repeat=\"2\"} 25\n"
          "# HELP kovhasp_feature_unusable Whether the licence manager marks the feature unusable.\n"
          "# TYPE kovhasp_feature_unusable gauge\n"
          "kovhasp_feature_unusable{" +
          a11 +
          "} 0\n"
          "kovhasp_feature_unusable{" +
          a1 +
          "} 1\n"
          "kovhasp_feature_unusable{" +
          a11 +
          ",repeat=\"2\"} 0\n"
          "kovhasp_feature_unusable{" +
          h +
          "} 0\n"
          "kovhasp_feature_unusable{" +
          h + ",repeat=\"2\"} 0\n");

  // Nothing listed: still a valid file that says so, and why.
  Report closed;
  closed.outcome = Outcome::closed;
  const std::string down = prometheusText(closed);
  EXPECT_NE(down.find("\nkovhasp_up 0\n"), std::string::npos) << down;
  EXPECT_NE(down.find("\nkovhasp_scan_failed{reason=\"closed\"} 1\n"), std::string::npos) << down;
  EXPECT_NE(down.find("\nkovhasp_scan_failed{reason=\"refused\"} 0\n"), std::string::npos) << down;
  EXPECT_NE(down.find("\nkovhasp_features 0\n"), std::string::npos) << down;
  EXPECT_EQ(down.find("kovhasp_feature_info{"), std::string::npos) << down;
  // A true empty page is up, with no reason.
  Report empty;
  empty.outcome = Outcome::empty;
  const std::string none = prometheusText(empty);
  EXPECT_NE(none.find("\nkovhasp_up 1\n"), std::string::npos) << none;
  EXPECT_EQ(none.find("} 1\n"), std::string::npos) << none;
}

}  // namespace
