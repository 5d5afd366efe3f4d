#include "render/html.h"

#include <cctype>
#include <ctime>
#include <string_view>

#include "model/licence.h"
#include "model/words.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

// The page's one style sheet.  Colours for the days left: red once ended,
// orange within the critical days, yellow within the warning days.
const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#1b1b1b;background:#fff}"
    "h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.4em 0 .4em}"
    "table{border-collapse:collapse}th,td{padding:.25em .7em;text-align:left;"
    "border-bottom:1px solid #ddd;vertical-align:top}th{background:#f3f3f3}"
    "td.text{min-width:8em;max-width:16em;overflow-wrap:break-word}td.licence{min-width:14em}"
    "td.where{white-space:nowrap}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "td.days{text-align:right;font-weight:600}"
    "td.ended{background:#f8c9c4;color:#7a0c00}td.critical{background:#fcd9b0;color:#6b3500}"
    "td.warning{background:#fdf1b8;color:#5b4a00}td.far{color:#1e5e1e}"
    "p.failed{background:#f8c9c4;padding:.5em .8em}p.legend span{padding:0 .4em}"
    ".ended{background:#f8c9c4}.critical{background:#fcd9b0}.warning{background:#fdf1b8}";

// s as HTML text: shown as a terminal shows it (control and format
// characters as \xNN, so no bidirectional control reorders the row), then
// with every character that HTML gives a meaning escaped.
std::string text(std::string_view s) {
  std::string out;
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
  return out;
}

void cell(std::string &out, std::string_view content, const char *cls = nullptr) {
  out += cls ? std::string("<td class=\"") + cls + "\">" : std::string("<td>");
  out += content;
  out += "</td>";
}

// "2026-06-01 12:00" in local time.
std::string localMinute(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &tt) != 0) return "?";
#else
  if (!localtime_r(&tt, &tm)) return "?";
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

void keysTable(std::string &out, const Rows &rows) {
  out += "<h2>Keys</h2>\n<table id=\"keys\"><thead><tr><th>Key</th><th>Vendor</th><th>Where</th>"
         "<th>Products</th><th>Features</th></tr></thead><tbody>\n";
  // The products come key by key, in the keys' order: each key's are the
  // next k.products of them.
  std::size_t next = 0;
  for (const KeyRow &k : rows.keys) {
    std::string products;
    for (int n = 0; n < k.products; ++n, ++next) {
      const ProductRow &p = rows.products[next];
      if (!products.empty()) products += ", ";
      products += p.product.empty() ? "<i>(no name)</i>" : text(p.product);
    }
    out += "<tr>";
    cell(out, text(k.key));
    cell(out, text(k.vendor));
    cell(out, text(whereText(k.local, k.address)), "where");
    cell(out, products, "text");
    cell(out, std::to_string(k.features), "num");
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

void featuresTable(std::string &out, const Rows &rows, const Thresholds &t) {
  out += "<h2>Features</h2>\n<table id=\"features\"><thead><tr><th>Key</th><th>Vendor</th>"
         "<th>Product</th><th>Feature</th><th>Where</th><th>Access</th><th>Unusable</th>"
         "<th>Licence</th><th>Days left</th></tr></thead><tbody>\n";
  for (const FeatureRow &r : rows.features) {
    const char *near = nearnessName(nearnessOf(r, t));
    out += "<tr class=\"";
    out += near;
    out += "\">";
    cell(out, text(r.key));
    cell(out, text(r.vendor));
    cell(out, text(r.product), "text");
    cell(out, std::to_string(r.feature), "num");
    cell(out, text(whereText(r.local, r.address)), "where");
    cell(out, text(accessView(r.access)));
    cell(out, r.unusable ? "yes" : "no");
    cell(out, text(inWords(r.licence)), "licence");
    const std::string days = r.daysLeft || r.expired ? daysLeftText(r) : "";
    cell(out, days, (std::string("days ") + near).c_str());
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

}  // namespace

std::string inventoryHtml(const Report &r, const Options &o) {
  std::string problem;
  if (!r.up()) {
    // A sentence of its own.
    problem = whyNothing(r, o.timeout);
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    if (problem.back() != '?') problem += '.';
    problem += std::string(" (reason: ") + outcomeWord(r.outcome) + ")";
  }
  std::string out;
  out.reserve(4096 + r.rows.features.size() * 400);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Licences on this machine</title><style>";
  out += kStyle;
  out += "</style></head>\n<body>\n<h1>Protection keys and licences</h1>\n";
  out += "<p>Read from the licence manager at 127.0.0.1:1947 at <time>" + localMinute(r.readAt) +
         "</time> (local time). For Prometheus: <a href=\"/metrics\">/metrics</a>; as JSON: "
         "<a href=\"/api/features\">/api/features</a>.</p>\n";
  if (!problem.empty())
    out += std::string("<p class=\"failed\" data-reason=\"") + outcomeWord(r.outcome) + "\">" + text(problem) +
           "</p>\n";
  else if (r.rows.features.empty())
    out += "<p>The licence manager lists no feature.</p>\n";
  if (!r.rows.features.empty()) {
    keysTable(out, r.rows);
    featuresTable(out, r.rows, o.thresholds);
    out += "<p class=\"legend\">Days left: <span class=\"ended\">the licence has ended</span> "
           "<span class=\"critical\">within " +
           std::to_string(o.thresholds.criticalDays) +
           " days</span> <span class=\"warning\">within " +
           std::to_string(o.thresholds.warningDays) + " days</span></p>\n";
  }
  out += "</body></html>\n";
  return out;
}

void htmlOutput(const Report &r, const Options &o, const Emit &emit) { emit(inventoryHtml(r, o)); }

}  // namespace kovhasp::tool
