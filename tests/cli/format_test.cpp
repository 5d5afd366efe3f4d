// The tool's output units: texts made safe for JSON, a terminal and the
// Prometheus format; licences in words; dates; aligned columns.
#include <gtest/gtest.h>

#include <string>

#include "licence.h"
#include "output.h"
#include "table.h"
#include "text.h"

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

// ---- Texts ----------------------------------------------------------------

struct TextCase {
  const char *why;
  std::string in;
  std::string json;        // appendJson, quotes included
  std::string terminal;    // forTerminal
  std::string prometheus;  // forPrometheus
};
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.why; }

const std::string R = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

const TextCase kTextCases[] = {
    {"plain", "Kovhasp Demo", "\"Kovhasp Demo\"", "Kovhasp Demo", "Kovhasp Demo"},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c", "a\\\"b\\\\c"},
    {"short escapes", "\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\"", "\\x09\\x0a\\x0d\\x08\\x0c", R + "\\n" + R + R + R},
    {"other control bytes", "\x01\x1b[31m\x1f\x7f", "\"\\u0001\\u001b[31m\\u001f\\u007f\"",
     "\\x01\\x1b[31m\\x1f\\x7f", R + R + "[31m" + R + R},
    {"C1 control", "a\xC2\x9B" "b", "\"a\\u009bb\"", "a\\xc2\\x9bb", "a\xC2\x9B" "b"},
    {"two-byte letter", "caf\xC3\xA9", "\"caf\\u00e9\"", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"three-byte sign", "\xE2\x82\xAC" "5", "\"\\u20ac5\"", "\xE2\x82\xAC" "5", "\xE2\x82\xAC" "5"},
    {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"byte never in UTF-8", "a\xFF" "b", "\"a\\ufffdb\"", "a\\xffb", "a" + R + "b"},
    {"lead byte at the end", "a\xC3", "\"a\\ufffd\"", "a\\xc3", "a" + R},
    {"lead byte before ASCII", "\xC3" "A", "\"\\ufffdA\"", "\\xc3A", R + "A"},
    {"cut three-byte form: one replacement", "\xE2\x82x", "\"\\ufffdx\"", "\\xe2\\x82x", R + "x"},
    {"overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\"", "\\xc0\\xaf", R + R},
    {"overlong three-byte form", "\xE0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\\xe0\\x80\\x80", R + R + R},
    {"surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\\xed\\xa0\\x80", R + R + R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", "\\xf4\\x90\\x80\\x80", R + R + R + R},
    {"lone continuation bytes", "\x80\xBF", "\"\\ufffd\\ufffd\"", "\\x80\\xbf", R + R},
    {"highest code point", "\xF4\x8F\xBF\xBF", "\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
};

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreSafeForEachOutput) {
  const TextCase &c = GetParam();
  std::string json;
  appendJson(json, c.in);
  EXPECT_EQ(json, c.json);
  for (char b : json) EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "JSON output is printable ASCII";
  EXPECT_EQ(forTerminal(c.in), c.terminal);
  EXPECT_EQ(forPrometheus(c.in), c.prometheus);
}

INSTANTIATE_TEST_SUITE_P(Cases, Texts, ::testing::ValuesIn(kTextCases));

// ---- Licences and dates ---------------------------------------------------

LicDate D(int year, int mon0, int mday, int hour, int min, int wday = -1) {
  return LicDate{wday, mday, mon0, year, hour, min};
}
const LicDate kNone = {-1, 0, 0, 0, 0, 0};

struct LicenceCase {
  const char *why;
  LicTerms terms;
  std::string words;
  std::string json;  // featuresJson's "licence" object
};
void PrintTo(const LicenceCase &c, std::ostream *os) { *os << c.why; }

const LicenceCase kLicenceCases[] = {
    {"perpetual; its dates are never read", {LIC_PERPETUAL, -1, D(2026, 0, 1, 0, 0), kNone},
     "perpetual", R"({"kind":"perpetual","count":null,"start":null,"end":null})"},
    {"executions", {LIC_EXECUTION, 7, kNone, kNone},
     "7 executions", R"({"kind":"executions","count":7,"start":null,"end":null})"},
    {"one execution", {LIC_EXECUTION, 1, kNone, kNone},
     "1 execution", R"({"kind":"executions","count":1,"start":null,"end":null})"},
    {"executions without a count", {LIC_EXECUTION, -1, kNone, kNone},
     "executions", R"({"kind":"executions","count":null,"start":null,"end":null})"},
    {"zero executions", {LIC_EXECUTION, 0, kNone, kNone},
     "0 executions", R"({"kind":"executions","count":0,"start":null,"end":null})"},
    {"full time period", {LIC_PERIOD, 30, D(2026, 0, 29, 15, 46, 4), D(2026, 1, 28, 9, 5, 6)},
     "time period of 30 days, 2026-01-29 15:46 to 2026-02-28 09:05",
     R"({"kind":"period","count":30,"start":"2026-01-29T15:46","end":"2026-02-28T09:05"})"},
    {"start only, no length", {LIC_PERIOD, -1, D(2026, 0, 29, 15, 46), kNone},
     "time period, from 2026-01-29 15:46",
     R"({"kind":"period","count":null,"start":"2026-01-29T15:46","end":null})"},
    {"end only", {LIC_PERIOD, 1, kNone, D(2026, 11, 31, 23, 59)},
     "time period of 1 day, until 2026-12-31 23:59",
     R"({"kind":"period","count":1,"start":null,"end":"2026-12-31T23:59"})"},
    {"a start that named nothing keeps its before values", {LIC_PERIOD, -1, kNone, kNone},
     "time period", R"({"kind":"period","count":null,"start":null,"end":null})"},
    {"numbers that are no date", {LIC_PERIOD, -1, D(2026, 1, 30, 10, 0), D(2026, 0, 1, 24, 0)},
     "time period, ? to ?", R"({"kind":"period","count":null,"start":null,"end":null})"},
    {"a period without dates keeps its length", {LIC_OTHER, 12, kNone, kNone},
     "other (time period of 12 days)", R"({"kind":"other","count":12,"start":null,"end":null})"},
    {"unknown text", {LIC_OTHER, -1, kNone, kNone},
     "other", R"({"kind":"other","count":null,"start":null,"end":null})"},
    {"a kind the header does not name", {99, -1, kNone, kNone},
     "other", R"({"kind":"other","count":null,"start":null,"end":null})"},
};

class Licences : public ::testing::TestWithParam<LicenceCase> {};

TEST_P(Licences, InWordsAndInJson) {
  const LicenceCase &c = GetParam();
  EXPECT_EQ(inWords(Licence(c.terms)), c.words);
  FeatureRow row;
  row.feature.licence = Licence(c.terms);
  const std::string json = featuresJson({row});
  const std::size_t at = json.find("\"licence\":");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(json.substr(at + 10, c.json.size() + 1), c.json + "}");
}

INSTANTIATE_TEST_SUITE_P(Cases, Licences, ::testing::ValuesIn(kLicenceCases));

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
  for (const Date &bad : {Ymd(1900, 2, 29), Ymd(2026, 4, 31), Ymd(2026, 0, 1), Ymd(2026, 13, 1),
                          Ymd(0, 1, 1), Ymd(10000, 1, 1), Ymd(2026, 1, 0), Ymd(2026, 1, 1, 24, 0),
                          Ymd(2026, 1, 1, -1, 0), Ymd(2026, 1, 1, 0, 60)}) {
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
  EXPECT_EQ(t.render(),
            "NAME        N  NOTE\n"
            "short       5  last column is never cut, whatever its length\n"
            "exactly8  123\n"
            "much ...   42  x\n"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...    1  y\n"
            "a\\x1b       7  z\n");
  EXPECT_EQ(
      t.render(true),
      "NAME                N  NOTE\n"
      "short               5  last column is never cut, whatever its length\n"
      "exactly8          123\n"
      "much longer name   42  x\n"
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9           1  y\n"
      "a\\x1b               7  z\n");
}

TEST(Table, CutMarkFitsNarrowColumns) {
  EXPECT_EQ(cut("abcdef", 6), "abcdef");
  EXPECT_EQ(cut("abcdefg", 6), "abc...");
  EXPECT_EQ(cut("abcd", 2), "...");
}

// ---- Whole outputs ----------------------------------------------------------

FeatureRow Row(const char *key, int fid, std::uint16_t acc, LicTerms lic) {
  FeatureRow r;
  r.key = key;
  r.vendor = "48213";
  r.product = "P";
  r.local = true;
  r.feature.id = fid;
  r.feature.access = Access(acc);
  r.feature.licence = Licence(lic);
  return r;
}

TEST(Json, AccessIsAListOrNull) {
  const LicTerms perpetual{LIC_PERPETUAL, -1, kNone, kNone};
  const std::string json =
      featuresJson({Row("A", 1, ACC_LOC | ACC_DISP, perpetual), Row("A", 2, 0, perpetual),
                    Row("A", 3, 0xFFFF, perpetual)});
  EXPECT_NE(json.find(R"("feature":1,"local":true,"access":["Loc","Disp"],"unusable":false)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("feature":2,"local":true,"access":[],)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("feature":3,"local":true,"access":null,)"), std::string::npos) << json;
  EXPECT_EQ(featuresJson({}), "[]\n");
}

TEST(Prometheus, OneSeriesPerLabelSetAndEndTimes) {
  const LicTerms period{LIC_PERIOD, 30, D(2026, 0, 29, 15, 46), D(2026, 1, 28, 9, 5)};
  const LicTerms counted{LIC_EXECUTION, 25, kNone, kNone};
  FeatureRow hostile = Row("k\"\\\n\r", 7, ACC_NET, counted);
  // The library counts a feature again after another one: the same labels
  // twice would make the whole file unreadable for the collector.
  const std::string text =
      featuresPrometheus({Row("A", 11, ACC_LOC, period), Row("A", 1, 0xFFFF, counted),
                          Row("A", 11, ACC_LOC, period), hostile});
  EXPECT_EQ(
      text,
      "# HELP kovhasp_features Features the licence manager lists (0: unreachable or none).\n"
      "# TYPE kovhasp_features gauge\n"
      "kovhasp_features 4\n"
      "# HELP kovhasp_feature_info A feature the licence manager lists; always 1.\n"
      "# TYPE kovhasp_feature_info gauge\n"
      "kovhasp_feature_info{key=\"A\",vendor=\"48213\",product=\"P\",feature=\"11\",local=\"1\","
      "access=\"Loc\",unusable=\"0\",licence=\"period\"} 1\n"
      "kovhasp_feature_info{key=\"A\",vendor=\"48213\",product=\"P\",feature=\"1\",local=\"1\","
      "access=\"\",unusable=\"0\",licence=\"executions\"} 1\n"
      "kovhasp_feature_info{key=\"k\\\"\\\\\\n" +
          R +
          "\",vendor=\"48213\",product=\"P\","
          "feature=\"7\",local=\"1\",access=\"Net\",unusable=\"0\",licence=\"executions\"} 1\n"
          "# HELP kovhasp_feature_licence_end_seconds End of the licence period, Unix time "
          "(the date as written, read as UTC).\n"
          "# TYPE kovhasp_feature_licence_end_seconds gauge\n"
          "kovhasp_feature_licence_end_seconds{key=\"A\",vendor=\"48213\",product=\"P\",feature="
          "\"11\"} 1772269500\n"
          "# HELP kovhasp_feature_executions Executions a counted licence grants.\n"
          "# TYPE kovhasp_feature_executions gauge\n"
          "kovhasp_feature_executions{key=\"A\",vendor=\"48213\",product=\"P\",feature=\"1\"} 25\n"
          "kovhasp_feature_executions{key=\"k\\\"\\\\\\n" +
          R + "\",vendor=\"48213\",product=\"P\",feature=\"7\"} 25\n");
}

}  // namespace
