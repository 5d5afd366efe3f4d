// One judgement of a row: the day ranges as -w and -c take them, the
// verdict each policy gives, and what --exclude reads.
#include "model/judge.h"

#include <gtest/gtest.h>

#include <string>

#include "model/rows.h"

namespace {

using namespace kovhasp::tool;

// Each range against days left around its bounds: the days that alert.
TEST(DayRanges, ReadAndAlertAsThePluginsDo) {
  // A plain range alerts outside its bounds and one with a leading '@' alerts inside them, bounds
  // included: "2:5" alerts on day 1 and day 6 but not on 2 or 5, while "@2:5" alerts on 2, 3, 4
  // and 5. A '~' as the start leaves the low side open, so "~:3" never alerts for being too low,
  // and an empty start counts as 0.
  const struct {
    const char *text;
    const char *shown;   // in the performance data
    const char *alerts;  // for days -1 to 12: 'x' alerts, '.' does not
    const char *words;
  } cases[] = {
      // a bare N keeps its meaning here: ends within N days, as N:
      {"7", "7:", "xxxxxxxx.....", "within 7 days"},
      {"7:", "7:", "xxxxxxxx.....", "within 7 days"},
      {"0:", "0:", "x............", "within 0 days"},
      {"~:3", "~:3", ".....xxxxxxxx", "in more than 3 days"},
      {"2:5", "2:5", "xxx....xxxxxx", "within 2 days or in more than 5 days"},
      {"@2:5", "@2:5", "...xxxx......", "in 2 to 5 days"},
      {"@10", "@10", ".xxxxxxxxxxx.", "in 0 to 10 days"},
      {"@10:", "@10:", "...........xx", "in 10 days or more"},
      {"@~:1", "@~:1", "xxx..........", "in 1 day or fewer"},
      {":4", ":4", "x.....xxxxxxx", "within 0 days or in more than 4 days"},
      {"-1:", "-1:", ".............", "within -1 day"},
  };
  for (const auto &c : cases) {
    const std::optional<DayRange> r = parseDayRange(c.text);
    // Stops the test here on a failed parse, since the lines below dereference the result.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->text, c.shown) << c.text;
    std::string got;
    // Thirteen days, -1 to 11, so character n of the pattern (from 0) stands for day n - 1; day -1
    // is a licence that has already ended.
    for (int d = -1; d <= 11; ++d) got += r->alerts(d) ? 'x' : '.';
    EXPECT_EQ(got, c.alerts) << c.text;
    // The singular goes with 1 and -1, the plural with 0: "in 1 day or fewer", "within -1 day",
    // "within 0 days".
    EXPECT_EQ(rangeWords(*r), c.words) << c.text;
  }
  // Among the refused: a start above its end, fractions, blanks that are not trimmed, '~' anywhere
  // but as a start, an eleven-digit number and a second '@'. "@10" runs from 0 to 10, so "@-1"
  // would run from 0 down to -1.
  for (const char *bad : {"", ":", "~:", "@~:", "@", "5:2", "1.5", "1.5:", "x", "7 ", " 7", "~", "~5:", "@-1",
                          "12345678901", "1:2:3", "@@1:2"})
    EXPECT_FALSE(parseDayRange(bad)) << '"' << bad << '"';
}

// Day 0 is the last day and has not ended; -1 has. The judgement takes `ended` as a fact of its
// own, so it is set here along with the days.
RowFacts Ends(std::int64_t days) {
  RowFacts f;
  f.daysLeft = days;
  f.ended = days < 0;
  return f;
}

// Without days left, no day range applies, so only the executions can raise a finding.
RowFacts Counted(int left) {
  RowFacts f;
  f.executions = left;
  return f;
}

// A row takes the first state that holds; its level is the weightiest of
// its findings as the policy rates them.
TEST(Verdicts, StateAndLevelByThePolicy) {
  RowFacts endedUnusable = Ends(-1);
  endedUnusable.unusable = true;
  RowFacts expired;  // "Expired": ended without a date
  expired.ended = true;
  RowFacts unusableNone = Counted(0);
  unusableNone.unusable = true;
  RowFacts unknown;
  unknown.unknownForm = true;
  // 200 days lies beyond both default ranges, which leaves unusable as the sole finding.
  RowFacts farUnusable = Ends(200);
  farUnusable.unusable = true;

  Policy plain;  // -w 30 -c 7, minimum 1, unusable warns, ended critical
  // No count is below 0, so this minimum turns the executions check off.
  Policy noMinimum;
  noMinimum.minExecutions = 0;
  Policy ten;
  ten.minExecutions = 10;
  Policy lenient;
  lenient.ended = Level::warning;
  lenient.unusable = Level::ok;
  lenient.unknownLicence = Level::warning;
  // Critical starts above day 100 and warning covers days 10 to 20, so day 50 falls in neither.
  Policy ranges;
  ranges.warning = *parseDayRange("@10:20");
  ranges.critical = *parseDayRange("~:100");

  // State and level are expected separately because they can come from different findings. With
  // `unusableNone` under `ten`, unusable gives the state and by itself only a warning, while zero
  // executions left raises the level to critical.
  const struct {
    const char *why;
    RowFacts facts;
    // A reference to one of the policies above, which must therefore outlive the table; the facts
    // are copied in.
    const Policy &policy;
    RowState state;
    Level level;
  } cases[] = {
      {"ended, and unusable too", endedUnusable, plain, RowState::ended, Level::critical},
      {"ended as a warning", endedUnusable, lenient, RowState::ended, Level::warning},
      {"\"Expired\" without a date", expired, plain, RowState::ended, Level::critical},
      {"the last day", Ends(0), plain, RowState::critical, Level::critical},
      {"a day inside critical", Ends(6), plain, RowState::critical, Level::critical},
      {"critical days reached", Ends(7), plain, RowState::warning, Level::warning},
      {"warning days reached", Ends(30), plain, RowState::ok, Level::ok},
      {"no end date", RowFacts(), plain, RowState::ok, Level::ok},
      {"unusable, ending far off", farUnusable, plain, RowState::unusable, Level::warning},
      {"unusable and ignored: still unusable, but OK", farUnusable, lenient, RowState::unusable, Level::ok},
      {"unusable beats no executions left, which is heavier", unusableNone, ten, RowState::unusable, Level::critical},
      {"none left, by default", Counted(0), plain, RowState::executions, Level::critical},
      {"none left, not checked", Counted(0), noMinimum, RowState::ok, Level::ok},
      {"a few left, minimum 1", Counted(3), plain, RowState::ok, Level::ok},
      {"below the minimum", Counted(9), ten, RowState::executions, Level::warning},
      {"at the minimum", Counted(10), ten, RowState::ok, Level::ok},
      {"unknown words are no state, and count as asked", unknown, lenient, RowState::ok, Level::warning},
      {"unknown words ignored by default", unknown, plain, RowState::ok, Level::ok},
      {"inside @10:20 warns", Ends(15), ranges, RowState::warning, Level::warning},
      {"above ~:100 is critical", Ends(101), ranges, RowState::critical, Level::critical},
      {"neither", Ends(50), ranges, RowState::ok, Level::ok},
      {"an ended one is never judged by the ranges", Ends(-5), ranges, RowState::ended, Level::critical},
  };
  for (const auto &c : cases) {
    const Verdict v = judge(c.facts, c.policy);
    EXPECT_EQ(v.state, c.state) << c.why;
    EXPECT_EQ(v.level, c.level) << c.why;
  }
}

TEST(Exclusions, KeyProductFeature) {
  // The key ends at the first '/'. Digits after the last '/' are a feature only when a product
  // stands before them: "1234/Tools/Orchard/7" gives feature 7, but "1234/7" gives a product named
  // "7". An empty key or product is refused.
  const struct {
    const char *text;
    bool ok;
    const char *key;
    const char *product;  // null: none
    int feature;          // -1: none
  } cases[] = {
      {"1234", true, "1234", nullptr, -1},
      {"1234/Orchard Planner", true, "1234", "Orchard Planner", -1},
      {"1234/Orchard Planner/7", true, "1234", "Orchard Planner", 7},
      {"1234/Tools/Orchard/7", true, "1234", "Tools/Orchard", 7},  // a product may hold '/'
      {"1234/Tools/Orchard", true, "1234", "Tools/Orchard", -1},   // not digits: all product
      {"1234/7", true, "1234", "7", -1},
      {"", false, "", nullptr, -1},
      {"/P", false, "", nullptr, -1},
      {"1234/", false, "", nullptr, -1},
      {"1234//7", false, "", nullptr, -1},
  };
  for (const auto &c : cases) {
    const std::optional<Exclusion> e = parseExclusion(c.text);
    ASSERT_EQ(e.has_value(), c.ok) << c.text;
    // Refused texts end here, so the key, product and feature columns of those cases are not
    // compared.
    if (!e) continue;
    EXPECT_EQ(e->key, c.key) << c.text;
    EXPECT_EQ(e->product.has_value(), c.product != nullptr) << c.text;
    // The check above does not stop the test on a mismatch, so both sides must be present before
    // they are compared.
    if (c.product && e->product) {
      EXPECT_EQ(*e->product, c.product) << c.text;
    }
    EXPECT_EQ(e->feature.value_or(-1), c.feature) << c.text;
  }
}

}  // namespace
