/*
 * Turns a query into a PageView and back, and builds the inventory page as one string from a
 * judged report and such a view. inventoryHtml filters the rows by the view, sorts row indices
 * into one list per state, joins the lists into display order, and writes the summary, the feature
 * table and the key table from them. Links are spelled by queryOf from changed copies of the view,
 * so a followed link comes back through parsePageView. Keys, vendors, products and licence texts
 * pass appendText before they enter the markup, or appendEncoded inside a link.
 */
#include "render/html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <ctime>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/licence.h"
#include "model/words.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

// The states in the order the page shows them: the next problem first.
constexpr std::array<RowState, kRowStates> kStates = {RowState::critical, RowState::warning, RowState::executions,
                                                      RowState::unusable, RowState::ended,   RowState::ok};

// The page's one style sheet.  Each state has its colour, and its word in
// the row's first cell, so the page reads the same in print.  Columns are
// styled by position, which keeps the 40,000-row page small.
const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.2em 1.5em;color:#1b1b1b;background:#fff}"
    "h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.1em;margin:1.2em 0 .3em}p{margin:.3em 0}"
    "table{border-collapse:collapse}th,td{padding:.2em .6em;text-align:left;"
    "border-bottom:1px solid #ddd;vertical-align:top}th{background:#f3f3f3}"
    "#features td:nth-child(5),#features td:nth-child(9),#keys td:nth-child(4),"
    "#keys td:nth-child(5){text-align:right;font-variant-numeric:tabular-nums}"
    "#features td:first-child{font-weight:600}#features td:nth-child(8){min-width:14em}"
    "#features td:nth-child(4),#keys td:nth-child(6){max-width:18em;overflow-wrap:break-word}"
    "#summary a{display:inline-block;padding:.15em .6em;margin:.1em .2em .1em 0;border:1px solid #bbb;"
    "border-radius:.3em;color:inherit;text-decoration:none;font-weight:600}"
    "#summary a:hover,#summary a:focus{text-decoration:underline}"
    ".ended{background:#f8c9c4;color:#7a0c00}.critical{background:#fcd9b0;color:#6b3500}"
    ".warning{background:#fdf1b8;color:#5b4a00}.unusable{background:#e3daf2;color:#3d2466}"
    ".executions{background:#cfe3f6;color:#0c3d66}.ok{color:#1e5e1e}"
    "p.failed{background:#f8c9c4;padding:.5em .8em}"
    "@media print{*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}";

// This is markup already, and badViewHtml inserts it unescaped. Its names, state words and limits
// repeat what parsePageView checks, so a change there needs one here.
const char kAllowed[] = "The page takes <code>key=</code>, <code>product=</code> and <code>vendor=</code> (texts, "
                        "compared byte for byte), <code>state=</code> (one of ended, critical, warning, unusable, "
                        "executions, ok) and <code>refresh=</code> (seconds, 10 to 3600), each at most once.";

// s as HTML text: shown as a terminal shows it (control and format
// characters as \xNN, so no bidirectional control reorders the row), then
// with every character that HTML gives a meaning escaped.
void appendText(std::string &out, std::string_view s) {
  // Both kinds of quote are escaped too, so the result fits a quoted attribute as well as the text
  // between tags.
  for (char c : forTerminal(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// For callers that join strings with +; the row loops use appendText and spare the temporary.
std::string text(std::string_view s) {
  std::string out;
  appendText(out, s);
  return out;
}

// s %-encoded for a query: every byte but the unreserved ones as %XX, so
// the result is safe in an attribute as it is.
void appendEncoded(std::string &out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex. As
    // unsigned, 0xE9 gives 14 and 9, written "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The query of a view, its parameters `sep` apart.
std::string queryOf(const PageView &v, const char *sep) {
  // The order of the add calls is fixed, so equal views give the same text however their queries
  // were ordered.
  std::string q;
  auto add = [&q, sep](const char *name, std::string_view value) {
    if (!q.empty()) q += sep;
    q += name;
    q += '=';
    appendEncoded(q, value);
  };
  // The test is whether a text is set, not whether it is empty: an empty product is written
  // "product=" and read back as a selection of rows without a name.
  if (v.key) add("key", *v.key);
  if (v.product) add("product", *v.product);
  if (v.vendor) add("vendor", *v.vendor);
  if (v.state) add("state", stateWord(*v.state));
  // 0 means no reload and is left out; parsePageView would refuse "refresh=0".
  if (v.refresh) add("refresh", std::to_string(v.refresh));
  return q;
}

// The address of a view as an attribute's value ('&' as "&amp;").
std::string address(const PageView &v) {
  // Only the separators need HTML escaping: appendEncoded leaves nothing in a value but letters,
  // digits, "-._~" and "%".
  const std::string q = queryOf(v, "&amp;");
  return q.empty() ? "/" : "/?" + q;
}

// 40000 as "40,000".
std::string count(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: "1234567" gets one
    // before the 2 (six left) and one before the 5 (three left). The test of i keeps "123" from
    // starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "2026-06-01 12:00:05" in local time.
std::string localTime(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  // Both platform calls fill this local tm rather than the buffer std::localtime shares between
  // callers. They take their arguments in opposite order and report failure differently.
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &tt) != 0) return "?";
#else
  if (!localtime_r(&tt, &tm)) return "?";
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// "2026-06-01T10:00:05Z", for the time element.
std::string utcTime(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  // A time that cannot be converted gives an empty datetime attribute; the visible text comes from
  // localTime, which has its own fallback.
  if (gmtime_s(&tm, &tt) != 0) return "";
#else
  if (!gmtime_r(&tt, &tm)) return "";
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// How long `seconds` is, in a person's words.
std::string span(std::int64_t seconds) {
  // Divisions round down: 3599 gives "59 min" and 90061 gives "25 h 1 min". Days start at 172800
  // seconds, so the plural "2 days" is right from the first. The caller passes positive ages only.
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " days";
}

// An unset text accepts every row. The state is not tested here, because inventoryHtml must count
// a row by its state before it drops it for that state.
bool matches(const FeatureRow &r, const PageView &v) {
  return (!v.key || r.key == *v.key) && (!v.product || r.product == *v.product) && (!v.vendor || r.vendor == *v.vendor);
}

// What the summary says a state counts, in the words of the policy.
std::string stateCounts(RowState s, std::size_t n, const Policy &p) {
  const std::string c = count(n);
  switch (s) {
    case RowState::ended: return c + " ended";
    // A row has one state, so the warning count leaves out the critical rows; "more" in the next
    // case says so.
    case RowState::critical: return c + " end " + rangeWords(p.critical);
    case RowState::warning: return c + " more " + rangeWords(p.warning);
    case RowState::unusable: return c + " unusable";
    case RowState::executions:
      // A minimum of 0 turns the check off, and the summary says that. A minimum of 3 reads "fewer
      // than 3 executions left"; for 1, "fewer than 1" is put as "no executions left".
      if (p.minExecutions == 0) return c + " with executions (not checked)";
      return p.minExecutions > 1 ? c + " with fewer than " + std::to_string(p.minExecutions) + " executions left"
                                 : c + " with no executions left";
    // Leaves the switch for the return below, which also serves as the function's end for a value
    // that no case names.
    case RowState::ok: break;
  }
  return c + " fine";
}

// Writes nine cells, in the order of the headings in inventoryHtml. kStyle picks columns by
// position, so a cell moved or added here means changing both.
void featureRow(std::string &out, const FeatureRow &r, RowState s) {
  const char *word = stateWord(s);
  out += "<tr class=\"";
  // The same word is the row's class, which selects its colour, and the text of its first cell.
  out += word;
  out += "\"><td>";
  out += word;
  out += "</td><td>";
  appendText(out, r.key);
  out += "</td><td>";
  appendText(out, r.vendor);
  out += "</td><td>";
  if (r.product.empty())
    out += "<i>(no name)</i>";
  else
    appendText(out, r.product);
  out += "</td><td>";
  out += std::to_string(r.feature);
  out += "</td><td>";
  appendText(out, whereText(r.local, r.address));
  out += "</td><td>";
  out += accessView(r.access);
  out += "</td><td>";
  appendText(out, inWords(r.licence));
  out += "</td><td>";
  // The cell stays empty when neither a number of days nor an expired flag is known.
  if (r.daysLeft || r.expired) out += daysLeftText(r);
  out += "</td></tr>\n";
}

// One key of the key table, gathered from its selected rows.
struct KeyLine {
  // The views and the address pointer refer to the report's rows and own nothing, so a KeyLine
  // must not outlive those rows or see them moved.
  std::string_view key, vendor;
  bool local = false;
  const std::string *address = nullptr;
  std::vector<std::string_view> products;  // distinct, in order of first row
  std::size_t features = 0, problems = 0;
};

// The key table: the first `limit` keys, each with at most
// kProductsNamed of its product names.
void keysTable(std::string &out, const std::vector<KeyLine> &keys, const PageView &view, std::size_t limit) {
  out += "<h2>Keys</h2>\n<table id=\"keys\"><thead><tr><th>Key</th><th>Vendor</th><th>Where</th>"
         "<th>Features</th><th>Need attention</th><th>Products</th></tr></thead><tbody>\n";
  // Starts from an empty view and carries over only the refresh, so a key's link opens all of its
  // rows even from a page narrowed by product or state.
  PageView own;
  own.refresh = view.refresh;
  for (std::size_t n = 0; n < keys.size() && n < limit; ++n) {
    const KeyLine &k = keys[n];
    own.key = std::string(k.key);
    out += "<tr><td><a href=\"";
    out += address(own);
    out += "\">";
    appendText(out, k.key);
    out += "</a></td><td>";
    appendText(out, k.vendor);
    out += "</td><td>";
    appendText(out, whereText(k.local, *k.address));
    out += "</td><td>";
    out += count(k.features);
    out += "</td><td>";
    out += count(k.problems);
    out += "</td><td>";
    for (std::size_t i = 0; i < k.products.size() && i < kProductsNamed; ++i) {
      if (i > 0) out += ", ";
      if (k.products[i].empty())
        out += "<i>(no name)</i>";
      else
        appendText(out, k.products[i]);
    }
    // With 23 distinct names, 20 are written and then "and 3 more".
    if (k.products.size() > kProductsNamed) out += " and " + count(k.products.size() - kProductsNamed) + " more";
    out += "</td></tr>\n";
  }
  out += "</tbody></table>\n";
  if (keys.size() > limit)
    out += "<p id=\"more-keys\">The first " + count(limit) + " of the " + count(keys.size()) +
           " keys are shown: <code>?vendor=</code> or <code>?product=</code> narrows the list, and "
           "<code>?key=</code> shows any key.</p>\n";
}

// The sentence that says what the view selects.
std::string selection(const PageView &v) {
  // Empty for a view that selects nothing; the caller asks only when the page is narrowed. The
  // refresh is not named, since it selects no rows.
  std::string s;
  auto add = [&s](const char *what, std::string_view value) {
    // The first part opens the sentence and later ones follow a comma, as in "Rows with key 123,
    // state ended".
    s += s.empty() ? "Rows with " : ", ";
    s += what;
    s += " <b>";
    appendText(s, value);
    s += "</b>";
  };
  if (v.key) add("key", *v.key);
  if (v.product) add("product", *v.product);
  if (v.vendor) add("vendor", *v.vendor);
  if (v.state) add("state", stateWord(*v.state));
  return s;
}

// A negative result marks a character that is no hex digit; decode tests for it before it uses the
// value.
int hexDigit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// Decodes one name or value of a query into *out: '+' as a space, %XX as
// that byte, whatever it is.  False for a '%' without two hex digits.
bool decode(std::string_view s, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      *out += ' ';
    } else if (s[i] != '%') {
      *out += s[i];
    } else {
      // The length test comes first, so the two digits are read only when they exist: a final "%4"
      // has two characters left and fails. "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (s.size() - i < 3 || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) return false;
      *out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    }
  }
  return true;
}

// A text from the address, cut short for a message.
std::string shortened(const std::string &s) { return s.size() <= 60 ? s : s.substr(0, 60) + "..."; }

}  // namespace

// Separated by a bare '&' for use outside HTML, where address() would put the escaped form.
std::string viewQuery(const PageView &view) { return queryOf(view, "&"); }

// Stops at the first error. *view may then hold the parameters read before it, so it counts only
// when the result is true.
bool parsePageView(std::string_view query, PageView *view, std::string *why) {
  *view = PageView();
  bool seenState = false, seenRefresh = false;
  // The last piece ends at query.size() and moves `at` one past it, which ends the loop. An empty
  // query yields one empty piece, is skipped, and leaves the default view.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(at, end - at);
    at = end + 1;
    // Lets doubled, leading and trailing '&' pass without complaint.
    if (piece.empty()) continue;
    // The name and the value decoded each on its own: an encoded '=' or
    // '&' is part of a text.
    const std::size_t eq = piece.find('=');
    // Without an '=' the whole piece is the name and the value stays empty, so "key" means the
    // same as "key=".
    std::string name, value;
    if (!decode(piece.substr(0, eq), &name) ||
        (eq != std::string_view::npos && !decode(piece.substr(eq + 1), &value))) {
      *why = "A % in the address must be followed by two hexadecimal digits.";
      return false;
    }
    // For a known name exactly one of `text` and `seen` is set; both null means the name is
    // unknown. `text` points into *view, so storing through it fills the view.
    std::optional<std::string> *text = name == "key"       ? &view->key
                                       : name == "product" ? &view->product
                                       : name == "vendor"  ? &view->vendor
                                                           : nullptr;
    bool *seen = name == "state" ? &seenState : name == "refresh" ? &seenRefresh : nullptr;
    if (!text && !seen) {
      *why = "The page takes no parameter \"" + shortened(name) + "\".";
      return false;
    }
    // A text needs no flag of its own: once stored, even an empty one has a value, so "key=&key=a"
    // is refused.
    if (text ? text->has_value() : *seen) {
      *why = "The parameter " + name + " is given twice.";
      return false;
    }
    if (text) {
      *text = std::move(value);
      continue;
    }
    *seen = true;
    if (name == "state") {
      // Compares with the words stateWord gives, which queryOf writes too, so a state link always
      // reads back.
      for (RowState s : kStates)
        if (value == stateWord(s)) view->state = s;
      if (!view->state) {
        *why = "There is no state \"" + shortened(value) + "\".";
        return false;
      }
    } else {
      int n = 0;
      // At most six characters keep n at 999999 or less, far inside an int. Once `digits` is false
      // it stays so and n stops growing: "60s" is refused, "0060" counts as 60.
      bool digits = !value.empty() && value.size() <= 6;
      for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) n = n * 10 + (c - '0');
      }
      if (!digits || n < 10 || n > 3600) {
        *why = "The page refreshes every 10 to 3600 seconds, not \"" + shortened(value) + "\".";
        return false;
      }
      view->refresh = n;
    }
  }
  return true;
}

// Works in three passes: sort the rows into states, arrange each state, then write. Rows are
// handled as indices into `features`, which is neither copied nor reordered.
std::string inventoryHtml(const Report &r, const WriteSettings &settings, const PageView &view) {
  const std::vector<FeatureRow> &features = r.rows.features;
  // The counts of the rows the key, product and vendor select, and the
  // rows the state selects too, state by state (indexed by RowState).
  constexpr unsigned char kOut = 0xff;
  // Keeps each row's state in report order for the key table below, since the lists in byState get
  // sorted. kOut cannot clash with a state, as those indices stay below kRowStates.
  std::vector<unsigned char> state(features.size(), kOut);
  std::array<std::size_t, kRowStates> counts{};
  std::array<std::vector<std::size_t>, kRowStates> byState;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!matches(features[i], view)) continue;
    const RowState s = features[i].verdict.state;
    const auto n = static_cast<std::size_t>(s);
    // Counted before the state filter, so a page narrowed to one state still shows the numbers of
    // the others in its summary.
    ++counts[n];
    if (view.state && *view.state != s) continue;
    state[i] = static_cast<unsigned char>(n);
    byState[n].push_back(i);
  }
  std::size_t matching = 0, selected = 0, problems = 0;
  for (std::size_t n = 0; n < kRowStates; ++n) {
    matching += counts[n];
    selected += byState[n].size();
    // Every state but ok needs attention, ended and unusable included.
    if (static_cast<RowState>(n) != RowState::ok) problems += byState[n].size();
  }
  // Soonest end first, rows without an end after them in page order; the
  // ended ones most recently ended first, "Expired" without a date last.
  const auto soonest = [&features](std::size_t a, std::size_t b) {
    // Two rows without days compare as equal, and the stable sort keeps them in report order: days
    // of 3, none, 1 become 1, 3, none.
    const std::optional<std::int64_t> &x = features[a].daysLeft, &y = features[b].daysLeft;
    return x && (!y || *x < *y);
  };
  const auto recent = [&features](std::size_t a, std::size_t b) {
    // The larger number goes first, so -2 comes before -30.
    const std::optional<std::int64_t> &x = features[a].daysLeft, &y = features[b].daysLeft;
    return x && (!y || *x > *y);
  };
  for (std::size_t n = 0; n < kRowStates; ++n) {
    std::vector<std::size_t> &rows = byState[n];
    if (static_cast<RowState>(n) == RowState::ended)
      std::stable_sort(rows.begin(), rows.end(), recent);
    else
      std::stable_sort(rows.begin(), rows.end(), soonest);
  }
  // The rows in the order shown: those ending (critical and warning, which
  // a range need not keep apart in days) by days left, then the others
  // state by state.
  std::vector<std::size_t> order;
  order.reserve(selected);
  {
    const std::vector<std::size_t> &c = byState[static_cast<std::size_t>(RowState::critical)],
                                   &w = byState[static_cast<std::size_t>(RowState::warning)];
    // The merge relies on both lists being sorted by `soonest`, as the loop above left them.
    // Critical 1 and 9 with warning 5 give 1, 5, 9; on a tie the critical row goes first.
    std::merge(c.begin(), c.end(), w.begin(), w.end(), std::back_inserter(order), soonest);
    for (RowState s : kStates)
      if (s != RowState::critical && s != RowState::warning) {
        const std::vector<std::size_t> &rows = byState[static_cast<std::size_t>(s)];
        order.insert(order.end(), rows.begin(), rows.end());
      }
  }
  // A refresh alone does not narrow the page, so a large page that reloads itself keeps its short
  // form.
  const bool narrowed = view.key || view.product || view.vendor || view.state;
  const bool problemsOnly = !narrowed && features.size() > kLargePage;
  // ok is last in kStates, so the first `problems` entries of `order` are exactly the rows that
  // need attention, and cutting there shows no fine row. With 5000 features and 1200 problems,
  // 1000 are shown.
  const std::size_t shown = problemsOnly ? std::min(problems, kProblemsShown) : selected;

  std::string out;
  // An estimate that only saves reallocations; the string still grows when it falls short.
  out.reserve(4096 + shown * 260 + (problemsOnly ? r.rows.keys.size() * 200 : selected * 20));
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  if (view.refresh) out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(view.refresh) + "\">";
  // Escaped once here, then used in both the title and the heading.
  const std::string host = settings.host.empty() ? std::string("this machine") : text(settings.host);
  out += "<title>" + host + ": licences (127.0.0.1:1947)</title><style>";
  out += kStyle;
  out += "</style></head>\n<body>\n<h1>Protection keys and licences on <span id=\"host\">" + host +
         "</span> <small>from the licence manager at 127.0.0.1:1947</small></h1>\n";
  // A given `now` fixes the time the page counts from, so its age does not depend on the clock.
  const std::int64_t madeAt = settings.now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  const std::int64_t age = madeAt - r.readAt;
  out += "<p id=\"read\">Read from the licence manager at 127.0.0.1:1947 at <time datetime=\"" + utcTime(r.readAt) +
         "\">" + localTime(r.readAt) + "</time> (local time), " +
         (age > 0 ? span(age) + " before this page was made" : "as this page was made") +
         ". For Prometheus: <a href=\"/metrics\">/metrics</a>; as JSON: "
         "<a href=\"/api/features\">/api/features</a>.</p>\n";
  if (!r.up()) {
    // A sentence of its own.
    std::string problem = whyNothing(r, settings.timeout);
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    // A sentence that ends in a question mark keeps it and gets no full stop.
    if (problem.back() != '?') problem += '.';
    problem += std::string(" (reason: ") + outcomeWord(r.outcome) + ")";
    out +=
        std::string("<p class=\"failed\" data-reason=\"") + outcomeWord(r.outcome) + "\">" + text(problem) + "</p>\n";
  } else if (features.empty()) {
    out += "<p>The licence manager lists no feature.</p>\n";
  } else if (narrowed) {
    // Drops every selection but keeps the reload interval.
    PageView whole;
    whole.refresh = view.refresh;
    out += "<p id=\"selection\">" + selection(view) + ": " + count(selected) + " of " + count(features.size()) +
           " features. <a href=\"" + address(whole) + "\">The whole page</a>.</p>\n";
  }
  // Tests the count taken before the state filter: a chosen state without rows still gets the
  // summary and its links to the other states.
  if (matching > 0) {
    out += "<p id=\"summary\">";
    // Each link replaces only the state; key, product, vendor and refresh carry over from the
    // current view.
    PageView each = view;
    for (RowState s : kStates) {
      each.state = s;
      out += "<a class=\"";
      out += stateWord(s);
      out += "\" href=\"" + address(each) + "\">" + stateCounts(s, counts[static_cast<std::size_t>(s)], r.policy) +
             "</a> ";
    }
    out += "</p>\n";
  } else if (!features.empty()) {
    // Reached only when key, product and vendor together match no row.
    out += "<p>No feature matches this selection.</p>\n";
  }
  if (problemsOnly) {
    out += "<p id=\"large\">This machine lists " + count(features.size()) + " features: ";
    if (problems == 0)
      out += "none needs attention.";
    else if (problems > shown)
      out += "the first " + count(shown) + " of the " + count(problems) + " that need attention are shown.";
    else
      out += "only the " + count(problems) + " that need attention are shown.";
    out += " Each count above lists all the rows it counts, and each key below all of its rows.</p>\n";
  }
  // A large page without problems has no feature table, only the summary and the keys.
  if (shown > 0) {
    out += problemsOnly ? "<h2>Features that need attention</h2>\n" : "<h2>Features</h2>\n";
    out += "<table id=\"features\"><thead><tr><th>State</th><th>Key</th><th>Vendor</th>"
           "<th>Product</th><th>Feature</th><th>Where</th><th>Access</th><th>Licence</th>"
           "<th>Days left</th></tr></thead><tbody>\n";
    for (std::size_t k = 0; k < shown; ++k) featureRow(out, features[order[k]], features[order[k]].verdict.state);
    out += "</tbody></table>\n";
  }
  // Tests `selected`, not `shown`, so the keys are listed even when no feature row is.
  if (selected > 0) {
    // The rows come key by key, so each key's rows are one run.
    std::vector<KeyLine> keys;
    // Holds the product names of the current key only, and is cleared when the next key starts.
    std::unordered_set<std::string_view> products;
    for (std::size_t i = 0; i < features.size(); ++i) {
      if (state[i] == kOut) continue;
      const FeatureRow &row = features[i];
      // Compares with the last key only, which is enough while a key's rows stand together; rows
      // that came apart would give the key two lines.
      if (keys.empty() || keys.back().key != row.key) {
        keys.emplace_back();
        keys.back().key = row.key;
        keys.back().vendor = row.vendor;
        // Vendor and address come from the key's first selected row.
        keys.back().address = &row.address;
        products.clear();
      }
      KeyLine &k = keys.back();
      k.local = k.local || row.local;
      ++k.features;
      if (static_cast<RowState>(state[i]) != RowState::ok) ++k.problems;
      // The set only tells whether a name is new; the vector keeps the order, which the set does
      // not.
      if (products.insert(row.product).second) k.products.push_back(row.product);
    }
    // A limit of keys.size() lists every key, and the note about further keys is then left out.
    keysTable(out, keys, view, problemsOnly ? kKeysShown : keys.size());
  }
  out += "</body></html>\n";
  return out;
}

void htmlOutput(const Report &r, const WriteSettings &s, const Emit &emit) { emit(inventoryHtml(r, s)); }

// `why` may quote text from the address, so it is escaped, while kAllowed goes in as the markup it
// is.
std::string badViewHtml(const std::string &why) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Not a view of this page</title></head>\n<body>\n<h1>Not a view of this page</h1>\n"
         "<p>" +
         text(why) + "</p>\n<p>" + kAllowed +
         "</p>\n<p><a href=\"/\">The whole page</a></p>\n"
         "</body></html>\n";
}

}  // namespace kovhasp::tool
