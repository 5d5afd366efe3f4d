// kovhasp check's judgement: the level and the status line with its
// performance data, for rows whose days left are given.
#include "render/check.h"

#include <gtest/gtest.h>

#include "render/html.h"
#include "render/json.h"
#include "render/prometheus.h"

#include <string>
#include <vector>

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

// Weekday -1 with day, month, year, hour and minute 0 stands for no date. Day 0 of year 0 is on no
// calendar, so it cannot pass for a real start or end.
const LicDate kNone = {-1, 0, 0, 0, 0, 0};

// The base row the other builders start from: a perpetual licence with no days left to judge. The
// key is fixed because the expected lines name a feature as key/product/feature, as in
// 314159265/Reporting/20; the vendor is set but shows in none of them.
FeatureRow Feature(std::string_view product, int fid) {
  FeatureRow r;
  r.key = "314159265";
  r.vendor = "48213";
  r.product = product;
  r.feature = fid;
  r.licence = readLicence(Licence(LicTerms{LIC_PERPETUAL, -1, kNone, kNone}), std::nullopt);
  return r;
}

// A period that ends 2026-02-28 09:05, `days` whole days from now.
FeatureRow Ending(std::string_view product, int fid, std::int64_t days) {
  FeatureRow r = Feature(product, fid);
  r.licence =
      readLicence(Licence(LicTerms{LIC_PERIOD, 30, {4, 29, 0, 2026, 15, 46}, {6, 28, 1, 2026, 9, 5}}), std::nullopt);
  r.daysLeft = days;
  r.expired = days < 0;
  return r;
}

// There is no end date, so daysLeft stays empty and the row adds nothing to days_left_min. It can
// raise a finding when the options set a minimum of executions; without one, even 0 runs pass as
// OK.
FeatureRow Counted(std::string_view product, int fid, int runs) {
  FeatureRow r = Feature(product, fid);
  r.licence = readLicence(Licence(LicTerms{LIC_EXECUTION, runs, kNone, kNone}), std::nullopt);
  return r;
}

// A licence in the service's own words, `days` whole days from now when
// they give an end (none: they give none).
FeatureRow Worded(std::string_view product, int fid, std::string_view text,
                  std::optional<std::int64_t> days = std::nullopt) {
  FeatureRow r = Feature(product, fid);
  // The terms hold no count and no dates, so the reading rests on the text: an expiration date,
  // the word "Expired", or no known form, which the line counts under unknown_licences.
  r.licence = readLicence(Licence(LicTerms{LIC_OTHER, -1, kNone, kNone}), text);
  r.daysLeft = days;
  if (days) r.expired = *days < 0;
  // The word "Expired" brings no date, so daysLeft stays empty and the flag has to be set here.
  // Such a row is printed with "(no date given)" and ahead of the dated ends.
  if (r.licence.form == Form::expired) r.expired = true;
  return r;
}

// The licence stays perpetual, so a finding for this row comes from the flag; the options choose
// its level.
FeatureRow Unusable(std::string_view product, int fid) {
  FeatureRow r = Feature(product, fid);
  r.unusable = true;
  return r;
}

Policy With(int warning, int critical, int minExecutions = 0, Level unusable = Level::warning,
            Level unknownLicence = Level::ok) {
  Policy p;
  p.warning = withinDays(warning);
  p.critical = withinDays(critical);
  p.minExecutions = minExecutions;
  p.unusable = unusable;
  p.unknownLicence = unknownLicence;
  return p;
}

Policy Defaults() { return Policy(); }

Policy Ranges(const char *warning, const char *critical, Level ended = Level::critical) {
  Policy p;
  p.warning = *parseDayRange(warning);
  p.critical = *parseDayRange(critical);
  p.ended = ended;
  return p;
}

struct CheckCase {
  const char *why;
  std::vector<FeatureRow> rows;
  Policy policy;
  Level level;
  std::string line;
};
// googletest finds this through the argument's type, so it must stay in the namespace of
// CheckCase. Failures then show the reason and not a dump of the struct.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.why; }

// clang-format off
const CheckCase kCases[] = {
    {"nothing near", {Ending("Reporting", 20, 40), Feature("Base", 1)}, With(30, 7), Level::ok,
     "KOVHASP OK - 2 features, none ending within 30 days | days_left_min=40;30:;7: features=2 ended=0 unusable=0 unknown_licences=0"},
    {"no end date at all: no days_left_min", {Feature("Base", 1)}, With(30, 7), Level::ok,
     "KOVHASP OK - 1 feature, none ending within 30 days | features=1 ended=0 unusable=0 unknown_licences=0"},
    {"ends within the warning days", {Ending("Reporting", 20, 12), Ending("Reporting", 21, 45)}, With(30, 7), Level::warning,
     "KOVHASP WARNING - 1 of 2 features ends within 30 days: 314159265/Reporting/20 in 12 days | days_left_min=12;30:;7: features=2 ended=0 unusable=0 unknown_licences=0"},
    {"the warning bound itself is not within", {Ending("Reporting", 20, 30)}, With(30, 7), Level::ok,
     "KOVHASP OK - 1 feature, none ending within 30 days | days_left_min=30;30:;7: features=1 ended=0 unusable=0 unknown_licences=0"},
    {"critical before warning, soonest first", {Ending("R", 1, 20), Ending("R", 2, 0), Ending("R", 3, 6)}, With(30, 7), Level::critical,
     "KOVHASP CRITICAL - 2 of 3 features end within 7 days: 314159265/R/2 within a day, 314159265/R/3 in 6 days; "
     "1 of 3 features ends within 30 days: 314159265/R/1 in 20 days | days_left_min=0;30:;7: features=3 ended=0 unusable=0 unknown_licences=0"},
    {"ended", {Ending("R", 1, -3)}, With(30, 7), Level::critical,
     "KOVHASP CRITICAL - 1 of 1 feature has ended: 314159265/R/1 on 2026-02-28 09:05 | features=1 ended=1 unusable=0 unknown_licences=0"},
    {"no warning days: only the end counts", {Ending("R", 1, 0)}, With(0, 0), Level::ok,
     "KOVHASP OK - 1 feature, none ending within 0 days | days_left_min=0;0:;0: features=1 ended=0 unusable=0 unknown_licences=0"},
    {"executions below the minimum, and none left", {Counted("R", 1, 3), Counted("R", 2, 0), Counted("R", 3, 9)}, With(30, 7, 5), Level::critical,
     "KOVHASP CRITICAL - 1 of 3 features has no executions left: 314159265/R/2; "
     "1 of 3 features has fewer than 5 executions left: 314159265/R/1 3 executions | features=3 ended=0 unusable=0 unknown_licences=0 executions_min=0;5:;1:"},
    {"executions not checked without a minimum", {Counted("R", 2, 0)}, With(30, 7), Level::ok,
     "KOVHASP OK - 1 feature, none ending within 30 days | features=1 ended=0 unusable=0 unknown_licences=0"},
    {"unusable warns by default", {Unusable("R", 1), Feature("R", 2)}, With(30, 7), Level::warning,
     "KOVHASP WARNING - 1 of 2 features is unusable: 314159265/R/1 | features=2 ended=0 unusable=1 unknown_licences=0"},
    {"unusable as critical", {Unusable("R", 1)}, With(30, 7, 0, Level::critical), Level::critical,
     "KOVHASP CRITICAL - 1 of 1 feature is unusable: 314159265/R/1 | features=1 ended=0 unusable=1 unknown_licences=0"},
    {"unusable ignored, still counted", {Unusable("R", 1)}, With(30, 7, 0, Level::ok), Level::ok,
     "KOVHASP OK - 1 feature, none ending within 30 days | features=1 ended=0 unusable=1 unknown_licences=0"},
    {"a name cannot break the line or start the performance data", {Ending("a|b\nc\xE2\x80\xAE", 1, 3)}, With(30, 7), Level::critical,
     "KOVHASP CRITICAL - 1 of 1 feature ends within 7 days: 314159265/a\\x7cb\\x0ac\\xe2\\x80\\xae/1 in 3 days | days_left_min=3;30:;7: features=1 ended=0 unusable=0 unknown_licences=0"},
    {"five named, then dots", {Ending("R", 1, 1), Ending("R", 2, 2), Ending("R", 3, 3), Ending("R", 4, 4), Ending("R", 5, 5), Ending("R", 6, 6)}, With(30, 7), Level::critical,
     "KOVHASP CRITICAL - 6 of 6 features end within 7 days: 314159265/R/1 in 1 day, 314159265/R/2 in 2 days, 314159265/R/3 in 3 days, "
     "314159265/R/4 in 4 days, 314159265/R/5 in 5 days, ... | days_left_min=1;30:;7: features=6 ended=0 unusable=0 unknown_licences=0"},
    {"nothing selected", {}, With(30, 7), Level::critical,
     "KOVHASP CRITICAL - no feature matches the selection | features=0"},
    {"by default none left is critical, a few are not", {Counted("R", 1, 0), Counted("R", 2, 3)}, Defaults(), Level::critical,
     "KOVHASP CRITICAL - 1 of 2 features has no executions left: 314159265/R/1 | features=2 ended=0 unusable=0 unknown_licences=0 executions_min=0;1:;1:"},
    {"an expiration date two days ahead", {Worded("R", 1, "Expiration Date: Sun Jan 31, 2027 23:59", 2), Feature("R", 2)}, Defaults(), Level::critical,
     "KOVHASP CRITICAL - 1 of 2 features ends within 7 days: 314159265/R/1 in 2 days | days_left_min=2;30:;7: features=2 ended=0 unusable=0 unknown_licences=0"},
    {"ended most recently first, \"Expired\" after any dated end", {Worded("R", 2, "Expired"), Ending("R", 1, -300), Ending("R", 3, -3)}, Defaults(), Level::critical,
     "KOVHASP CRITICAL - 3 of 3 features have ended: 314159265/R/3 on 2026-02-28 09:05, 314159265/R/1 on 2026-02-28 09:05, 314159265/R/2 (no date given) | features=3 ended=3 unusable=0 unknown_licences=0"},
    {"words of no known form: counted, no finding by default", {Worded("R", 1, "Ask the vendor"), Feature("R", 2)}, Defaults(), Level::ok,
     "KOVHASP OK - 2 features, none ending within 30 days | features=2 ended=0 unusable=0 unknown_licences=1"},
    {"words of no known form as a warning, quoted safely", {Worded("R", 1, "Ask \"|\x1b"), Feature("R", 2)}, With(30, 7, 0, Level::warning, Level::warning), Level::warning,
     "KOVHASP WARNING - 1 of 2 features has a licence in words of no known form: 314159265/R/1 \"Ask \"\\x7c\\x1b\" | features=2 ended=0 unusable=0 unknown_licences=1"},
    {"old ended licences as a warning: the next end still shows, and graphs", {Ending("R", 1, -300), Ending("R", 2, 12), Feature("R", 3)}, Ranges("30:", "7:", Level::warning), Level::warning,
     "KOVHASP WARNING - 1 of 3 features has ended: 314159265/R/1 on 2026-02-28 09:05; 1 of 3 features ends within 30 days: 314159265/R/2 in 12 days | days_left_min=12;30:;7: features=3 ended=1 unusable=0 unknown_licences=0"},
    {"ended as OK is said, not counted", {Ending("R", 1, -300), Ending("R", 2, 40)}, Ranges("30", "7", Level::ok), Level::ok,
     "KOVHASP OK - 2 features, none ending within 30 days, 1 ended (--ended=ok) | days_left_min=40;30:;7: features=2 ended=1 unusable=0 unknown_licences=0"},
    {"ranges of every kind, printed as given", {Ending("R", 1, 15), Ending("R", 2, 150), Ending("R", 3, 50)}, Ranges("@10:20", "~:100"), Level::critical,
     "KOVHASP CRITICAL - 1 of 3 features ends in more than 100 days: 314159265/R/2 in 150 days; 1 of 3 features ends in 10 to 20 days: 314159265/R/1 in 15 days | days_left_min=15;@10:20;~:100 features=3 ended=0 unusable=0 unknown_licences=0"},
};
// clang-format on

class Checks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Checks, LevelAndStatusLine) {
  const CheckCase &c = GetParam();
  std::vector<FeatureRow> rows = c.rows;
  judgeRows(rows, c.policy);
  const CheckResult r = checkRows(rows, c.policy);
  EXPECT_EQ(r.level, c.level);
  EXPECT_EQ(r.line, c.line + "\n");
}

// Tests are numbered by place in the array, so a case inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Cases, Checks, ::testing::ValuesIn(kCases));

// A licence manager that fails names its reason; the scan's own want of
// memory is the plugin's failure.
TEST(Checks, AFailedScanNamesItsReason) {
  const struct {
    Outcome outcome;
    int http;
    Level level;
    const char *line;
  } cases[] = {
      {Outcome::closed, 0, Level::critical,
       "KOVHASP CRITICAL - closed: the licence manager at 127.0.0.1:1947 closed the connection before answering | "
       "features=0\n"},
      {Outcome::http_error, 500, Level::critical,
       "KOVHASP CRITICAL - http_error: the licence manager at 127.0.0.1:1947 answered with HTTP status 500, not 200 | "
       "features=0\n"},
      {Outcome::timeout, 0, Level::critical,
       "KOVHASP CRITICAL - timeout: the licence manager at 127.0.0.1:1947 did not answer within 30 s (--timeout) | "
       "features=0\n"},
      {Outcome::empty, 200, Level::critical,
       "KOVHASP CRITICAL - empty: the licence manager at 127.0.0.1:1947 answered but lists no feature | features=0\n"},
      {Outcome::no_memory, 0, Level::unknown,
       "KOVHASP UNKNOWN - no_memory: the scan could not run (no memory or no thread) | features=0\n"},
  };
  for (const auto &c : cases) {
    Report r;
    r.outcome = c.outcome;
    r.httpStatus = c.http;
    const CheckResult res = checkReport(r, 30);
    EXPECT_EQ(res.level, c.level) << outcomeWord(c.outcome);
    EXPECT_EQ(res.line, c.line);
  }
}

// One fixture, every output: each says what the report's verdicts say.
// A counted licence with none left is a problem by default, and with
// --min-executions 0 ("not checked") a fine row in all of them.
TEST(Checks, EveryOutputReadsTheOneVerdict) {
  Policy unchecked;
  unchecked.minExecutions = 0;
  const struct {
    const char *why;
    Policy policy;
    Level level;
    const char *state, *summary;
  } cases[] = {
      {"by default", Policy(), Level::critical, "executions", ">1 with no executions left</a>"},
      {"--min-executions 0", unchecked, Level::ok, "ok", ">0 with executions (not checked)</a>"},
  };
  for (const auto &c : cases) {
    Report r;
    r.outcome = Outcome::listed;
    r.readAt = r.now = 1780315200;
    r.policy = c.policy;
    r.rows.features = {Counted("R", 1, 0)};
    judgeRows(r.rows.features, r.policy);
    EXPECT_EQ(checkReport(r, 30).level, c.level) << c.why;
    EXPECT_NE(featuresJson(r.rows.features).find(std::string("\"state\":\"") + c.state + "\""), std::string::npos)
        << c.why;
    const std::string page = inventoryHtml(r, WriteSettings());
    EXPECT_NE(page.find(std::string("<tr class=\"") + c.state + "\">"), std::string::npos) << c.why;
    EXPECT_NE(page.find(c.summary), std::string::npos) << c.why;
    const std::string metrics = prometheusText(r);
    EXPECT_NE(metrics.find(std::string("kovhasp_features_in_state{state=\"") + c.state + "\"} 1\n"), std::string::npos)
        << c.why;
  }
}

// A licence manager that fails leaves nothing to judge: check is CRITICAL
// with its reason, the page says why and lists no row, the JSON says why,
// and every state counts 0 beside kovhasp_up 0.
TEST(Checks, AFailedScanLeavesNothingJudged) {
  for (Outcome o :
       {Outcome::refused, Outcome::closed, Outcome::reset, Outcome::stalled, Outcome::http_error, Outcome::too_large}) {
    Report r;
    r.outcome = o;
    r.httpStatus = o == Outcome::http_error ? 500 : 0;
    const std::string word = outcomeWord(o);
    const CheckResult c = checkReport(r, 30);
    EXPECT_EQ(c.level, Level::critical) << word;
    EXPECT_EQ(c.line.rfind("KOVHASP CRITICAL - " + word + ": ", 0), 0u) << c.line;
    const std::string page = inventoryHtml(r, WriteSettings());
    EXPECT_NE(page.find("data-reason=\"" + word + "\""), std::string::npos) << word;
    EXPECT_EQ(page.find("<tr class="), std::string::npos) << word;
    EXPECT_EQ(failureJson(r, WriteSettings()).rfind("{\"error\":\"" + word + "\"", 0), 0u) << word;
    const std::string metrics = prometheusText(r);
    EXPECT_NE(metrics.find("kovhasp_up 0\n"), std::string::npos) << word;
    for (const char *s : {"ended", "critical", "warning", "unusable", "executions", "ok"})
      EXPECT_NE(metrics.find(std::string("kovhasp_features_in_state{state=\"") + s + "\"} 0\n"), std::string::npos)
          << word << " " << s;
  }
}

}  // namespace
