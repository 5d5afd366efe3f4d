// The inventory page's writer: what an address may ask for, each row's
// state, and the page each view gives (problems first, the counts, the
// links, the bound on a large page).  The whole page over HTTP and in
// Chromium is tests/serve/page_test.py.
#include "render/html.h"

#include <gtest/gtest.h>

#include "lcg.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace kovhasp;
using namespace kovhasp::tool;

// ---- The address ------------------------------------------------------------

struct ViewCase {
  const char *query;
  bool ok;
  std::optional<std::string> key, product, vendor;
  std::optional<RowState> state;
  int refresh;
};
void PrintTo(const ViewCase &c, std::ostream *os) { *os << '"' << c.query << '"'; }

const std::nullopt_t none = std::nullopt;

const ViewCase kViewCases[] = {
    {"", true, none, none, none, none, 0},
    {"&&", true, none, none, none, none, 0},
    {"key=A+B%20C", true, "A B C", none, none, none, 0},
    {"product=Gr%C3%BCn", true, none, "Gr\xC3\xBCn", none, none, 0},
    {"product=%FF%fe", true, none, "\xFF\xFE", none, none, 0},  // not UTF-8: bytes as they are
    {"product=", true, none, "", none, none, 0},                // the features of no product
    {"vendor", true, none, none, "", none, 0},
    {"key=a%3Db%26c%2B", true, "a=b&c+", none, none, none, 0},  // encoded, they are text
    {"key=a=b", true, "a=b", none, none, none, 0},
    {"%6Bey=x", true, "x", none, none, none, 0},
    {"state=executions&refresh=3600&", true, none, none, none, RowState::executions, 3600},
    {"refresh=0010", true, none, none, none, none, 10},
    {"state=Ended", false, none, none, none, none, 0},
    {"state=", false, none, none, none, none, 0},
    {"KEY=a", false, none, none, none, none, 0},
    {"colour=red", false, none, none, none, none, 0},
    {"key=a&key=a", false, none, none, none, none, 0},
    {"key=a&%6Bey=b", false, none, none, none, none, 0},
    {"state=ok&state=ok", false, none, none, none, none, 0},
    {"key=%zz", false, none, none, none, none, 0},
    {"key=%4", false, none, none, none, none, 0},
    {"key=abc%", false, none, none, none, none, 0},
    {"refresh=9", false, none, none, none, none, 0},
    {"refresh=3601", false, none, none, none, none, 0},
    {"refresh=", false, none, none, none, none, 0},
    {"refresh=+10", false, none, none, none, none, 0},
    {"refresh=1e3", false, none, none, none, none, 0},
    {"refresh=4294967306", false, none, none, none, none, 0},  // 10 past 2^32
};

class View : public testing::TestWithParam<ViewCase> {};

TEST_P(View, ReadsTheQuery) {
  const ViewCase &c = GetParam();
  PageView v;
  std::string why;
  ASSERT_EQ(parsePageView(c.query, &v, &why), c.ok) << why;
  if (!c.ok) {
    EXPECT_FALSE(why.empty());
    return;
  }
  EXPECT_EQ(v.key, c.key);
  EXPECT_EQ(v.product, c.product);
  EXPECT_EQ(v.vendor, c.vendor);
  EXPECT_EQ(v.state, c.state);
  EXPECT_EQ(v.refresh, c.refresh);
}
INSTANTIATE_TEST_SUITE_P(Page, View, testing::ValuesIn(kViewCases));

// ---- States -------------------------------------------------------------------

FeatureRow Row(std::optional<std::int64_t> days, bool unusable = false, int executions = -1) {
  FeatureRow r;
  r.key = "K";
  r.vendor = "61020";
  r.product = "Orchard Planner";
  r.daysLeft = days;
  if (days) r.expired = *days < 0;
  r.unusable = unusable;
  r.licence.form = executions < 0 ? Form::perpetual : Form::executions;
  if (executions >= 0) r.licence.count = executions;
  return r;
}

// ---- The page -----------------------------------------------------------------

std::size_t Count(const std::string &s, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The state words of the feature rows, in order.
std::vector<std::string> States(const std::string &page) {
  std::vector<std::string> out;
  for (std::size_t at = page.find("<tr class=\""); at != std::string::npos; at = page.find("<tr class=\"", at + 1)) {
    const std::size_t from = at + 11;
    out.push_back(page.substr(from, page.find('"', from) - from));
  }
  return out;
}

// The rows listed and judged by `p`, as makeReport gives them.
Report Listed(std::vector<FeatureRow> rows, const Policy &p = Policy()) {
  Report r;
  r.outcome = Outcome::listed;
  r.readAt = r.now = 1780315200;
  r.rows.features = std::move(rows);
  r.policy = p;
  judgeRows(r.rows.features, p);
  return r;
}

WriteSettings At(std::int64_t now, std::string host = "") {
  WriteSettings s;
  s.now = now;
  s.host = std::move(host);
  return s;
}

TEST(Page, ProblemsFirstCountsLinkingToTheirRows) {
  std::deque<std::string> keys = {"2024000001", "a&b \"<é>\""};
  std::vector<FeatureRow> rows = {
      Row(200), Row(-3), Row(std::nullopt, true), Row(3), Row(-1), Row(std::nullopt, false, 0), Row(12)};
  rows[6].key = keys[1];
  const Report report = Listed(rows);
  const WriteSettings o = At(report.readAt + 65);
  const std::string page = inventoryHtml(report, o);
  // The next problem first; the ended ones last of the problems.
  EXPECT_EQ(States(page),
            (std::vector<std::string>{"critical", "warning", "executions", "unusable", "ended", "ended", "ok"}));
  EXPECT_EQ(Count(page, "<td>ended</td>"), 2u);  // the word, not only the colour
  for (const char *link : {"<a class=\"ended\" href=\"/?state=ended\">2 ended</a>",
                           "<a class=\"critical\" href=\"/?state=critical\">1 end within 7 days</a>",
                           "<a class=\"warning\" href=\"/?state=warning\">1 more within 30 days</a>",
                           "<a class=\"unusable\" href=\"/?state=unusable\">1 unusable</a>",
                           "<a class=\"executions\" href=\"/?state=executions\">1 with no executions left</a>",
                           "<a class=\"ok\" href=\"/?state=ok\">1 fine</a>",
                           // a key's own view, its text escaped and its address encoded
                           "<a href=\"/?key=a%26b%20%22%3C%C3%A9%3E%22\">a&amp;b &quot;&lt;é&gt;&quot;</a>",
                           "1 min before this page was made", "<script"})
    EXPECT_EQ(Count(page, link), std::string(link) == "<script" ? 0u : 1u) << link;
  EXPECT_EQ(Count(page, "http-equiv=\"refresh\""), 0u);

  // Narrowed to the other key, with a state and a refresh: the counts
  // still count the key's every state and keep the key and the refresh in
  // their links; the tables hold the state's rows only.
  PageView v;
  v.key = keys[1];
  v.state = RowState::ok;
  v.refresh = 60;
  const std::string narrow = inventoryHtml(report, o, v);
  EXPECT_EQ(States(narrow), std::vector<std::string>{});
  EXPECT_NE(narrow.find("state <b>ok</b>: 0 of 7 features"), std::string::npos) << narrow;
  v.state = RowState::warning;
  const std::string one = inventoryHtml(report, o, v);
  EXPECT_EQ(States(one), std::vector<std::string>{"warning"});
  EXPECT_EQ(Count(one, "<meta http-equiv=\"refresh\" content=\"60\">"), 1u);
  EXPECT_EQ(Count(one, "href=\"/?key=a%26b%20%22%3C%C3%A9%3E%22&amp;state=ended&amp;refresh=60\">0 ended</a>"), 1u);
  EXPECT_EQ(Count(one, "<table id=\"keys\">"), 1u);
  EXPECT_EQ(Count(one, "<a href=\"/?key=2024000001"), 0u);  // only the keys the view shows
}

TEST(Page, LargePageShowsTheFirstProblemsAndEveryKey) {
  // Past kLargePage rows, without a selection: no fine row, at most
  // kProblemsShown problems, and every key.
  std::deque<std::string> keys;
  std::vector<FeatureRow> rows;
  for (std::size_t i = 0; i <= kLargePage; ++i) {
    if (i % 10 == 0) keys.push_back("K" + std::to_string(i / 10));
    rows.push_back(Row(i % 3 ? std::optional<std::int64_t>(-1) : std::optional<std::int64_t>(100)));
    rows.back().key = keys.back();
  }
  const WriteSettings o = At(1780315200);
  const std::string page = inventoryHtml(Listed(rows), o);
  EXPECT_EQ(States(page), std::vector<std::string>(kProblemsShown, "ended"));
  EXPECT_NE(page.find("the first 1,000 of the 1,334 that need attention"), std::string::npos);
  EXPECT_EQ(Count(page, "<tr><td><a href=\"/?key=K"), keys.size());
  EXPECT_EQ(Count(page, ">1,334 ended</a>"), 1u);
  EXPECT_EQ(Count(page, ">667 fine</a>"), 1u);

  // A view that asks for rows gets them all, however many.
  PageView ended;
  ended.state = RowState::ended;
  EXPECT_EQ(States(inventoryHtml(Listed(rows), o, ended)), std::vector<std::string>(1334, "ended"));
  // At kLargePage rows the page shows them all.
  rows.pop_back();
  EXPECT_EQ(States(inventoryHtml(Listed(rows), o)).size(), kLargePage);

  // A key of its own for every row: the first kKeysShown of them, and how
  // to reach the others; a key of many products names the first few.
  keys.clear();
  for (std::size_t i = 0; i < kKeysShown + 500; ++i) {
    keys.push_back("N" + std::to_string(i));
    if (i == rows.size()) rows.push_back(Row(100));
    rows[i].key = keys.back();
  }
  std::deque<std::string> names;
  for (std::size_t i = 0; i < kProductsNamed + 3; ++i) {
    names.push_back("Product " + std::to_string(i));
    rows.push_back(Row(100));
    rows.back().key = "Many";
    rows.back().product = names.back();
  }
  const std::string many = inventoryHtml(Listed(rows), o);
  EXPECT_EQ(Count(many, "<tr><td><a href=\"/?key=N"), kKeysShown);
  EXPECT_NE(many.find("The first 2,000 of the 2,501 keys are shown"), std::string::npos);
  PageView one;
  one.key = "Many";
  const std::string manyProducts = inventoryHtml(Listed(rows), o, one);
  const std::string keyTable = manyProducts.substr(manyProducts.find("<table id=\"keys\">"));
  EXPECT_NE(keyTable.find("Product 19 and 3 more</td>"), std::string::npos) << keyTable;
  EXPECT_EQ(keyTable.find("Product 20"), std::string::npos);
}

// The vendor column of the feature rows, in order.
std::vector<std::string> Vendors(const std::string &page) {
  std::vector<std::string> out;
  for (std::size_t at = page.find("<tr class=\""); at != std::string::npos; at = page.find("<tr class=\"", at + 1)) {
    std::size_t cell = at;
    for (int n = 0; n < 3; ++n) cell = page.find("<td>", cell) + 4;
    out.push_back(page.substr(cell, page.find("</td>", cell) - cell));
  }
  return out;
}

// A machine of 40,000 records, most of them licences that ended long ago,
// a few ending soon among them anywhere: the default view starts with the
// soonest to end, and every state's view is in order of days left.
TEST(Page, LargeMachineShowsTheNextProblemFirst) {
  Lcg random(24);
  std::deque<std::string> keys, vendors;  // each row's vendor text: its days left, "none" without
  std::vector<FeatureRow> rows;
  std::vector<std::int64_t> soon;  // the days left of those ending within 7 days
  for (std::size_t i = 0; i < 40000; ++i) {
    if (i % 40 == 0) keys.push_back("K" + std::to_string(i / 40));
    const std::uint32_t pick = random.below(1000);
    std::optional<std::int64_t> days = -1 - static_cast<std::int64_t>(random.below(900));  // ended
    if (pick < 4)
      days = random.below(7), soon.push_back(*days);
    else if (pick < 10)
      days = 7 + random.below(23);
    else if (pick < 300)
      days = 30 + random.below(3000);
    rows.push_back(Row(days, pick == 999, pick == 998 ? 0 : -1));
    if (pick == 998) rows.back().daysLeft.reset(), rows.back().expired.reset();
    rows.back().key = keys.back();
    vendors.push_back(rows.back().daysLeft ? std::to_string(*rows.back().daysLeft) : "none");
    rows.back().vendor = vendors.back();
  }
  ASSERT_GT(soon.size(), 100u);
  std::sort(soon.begin(), soon.end());
  const std::string page = inventoryHtml(Listed(rows), At(1780315200, "plant-7 <&>"));
  EXPECT_NE(page.find("<title>plant-7 &lt;&amp;&gt;: licences (127.0.0.1:1947)</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Protection keys and licences on <span id=\"host\">plant-7 &lt;&amp;&gt;</span>"),
            std::string::npos);
  const std::vector<std::string> states = States(page), days = Vendors(page);
  ASSERT_EQ(states.size(), kProblemsShown);
  for (std::size_t i = 0; i < soon.size(); ++i) {
    ASSERT_EQ(states[i], "critical") << i;
    EXPECT_EQ(days[i], std::to_string(soon[i])) << i;
  }
  EXPECT_EQ(states[soon.size()], "warning");
  EXPECT_EQ(states.back(), "ended");

  // Each state's own view in order of days left; the ended most recent first.
  for (RowState s : {RowState::critical, RowState::ok, RowState::ended}) {
    PageView v;
    v.state = s;
    std::vector<std::int64_t> got;
    // Rows without an end come after those with one, so as a day count
    // they sort last either way.
    for (const std::string &d : Vendors(inventoryHtml(Listed(rows), At(1780315200), v)))
      got.push_back(d == "none" ? (s == RowState::ended ? -100000 : 100000) : std::stoll(d));
    ASSERT_FALSE(got.empty());
    if (s == RowState::ended)
      EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend())) << stateWord(s);
    else
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << stateWord(s);
  }
}

TEST(Page, ReasonWhenNothingIsListed) {
  Report r;
  r.outcome = Outcome::refused;
  const std::string page = inventoryHtml(r, At(0));
  EXPECT_NE(page.find("<p class=\"failed\" data-reason=\"refused\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("id=\"summary\""), std::string::npos);
  const std::string bad = badViewHtml("There is no state \"<x>\".");
  EXPECT_NE(bad.find("There is no state &quot;&lt;x&gt;&quot;."), std::string::npos) << bad;
  EXPECT_NE(bad.find("refresh="), std::string::npos);
}

}  // namespace
