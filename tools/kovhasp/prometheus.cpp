/*
 * Turns feature rows and the outcome of one scan into Prometheus metrics text. outcomeOf reduces a
 * scan to up or down with a duration. prometheusText builds one label set per row, then appends
 * the families to a single string, each header ahead of its samples. The per-row families find
 * their labels by the row's index, so ids and rows must stay the same length and in the same
 * order.
 */
#include "prometheus.h"

#include <cstdio>
#include <unordered_map>

#include "licence.h"
#include "tables.h"
#include "text.h"

namespace kovhasp::tool {

namespace {

void family(std::string &out, const char *name, const char *help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// Labels come without the braces, already escaped and joined by commas. The value is a whole
// number, so the scan's duration, which has a fraction, is written without this helper.
void sample(std::string &out, const char *name, const std::string &labels, long long value) {
  out += name;
  out += '{';
  out += labels;
  out += "} ";
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

// A null scan counts as down and reports the time waited instead. A scan that found an empty list
// still got an answer, so it counts as up.
ScanOutcome outcomeOf(const Scan *scan, double waited) {
  ScanOutcome o;
  o.up = scan && (scan->state == ScanState::listed || scan->state == ScanState::empty);
  o.seconds = scan ? scan->seconds : waited;
  return o;
}

std::string prometheusText(const std::vector<FeatureRow> &rows, const ScanOutcome &scan) {
  // Each row's identifying labels, once; a repeat gets its number.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  std::unordered_map<std::string, int> seen;
  for (const FeatureRow &r : rows) {
    std::string id = "key=\"" + forPrometheus(r.key) + "\",vendor=\"" + forPrometheus(r.vendor) +
                     "\",product=\"" + forPrometheus(r.product) + "\",feature=\"" +
                     std::to_string(r.feature) + "\"";
    // Prometheus tells series apart by name and labels, so equal rows would collide. The first
    // keeps its plain labels, the second gets repeat="2", the third repeat="3". The count is
    // looked up before the suffix is added, so repeats share one entry.
    const int n = ++seen[id];
    if (n > 1) id += ",repeat=\"" + std::to_string(n) + "\"";
    ids.push_back(std::move(id));
  }

  std::string out;
  out.reserve(rows.size() * 600 + 1024);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", scan.seconds);
  family(out, "kovhasp_up", "Whether the licence manager on 127.0.0.1:1947 answered the scan.");
  out += scan.up ? "kovhasp_up 1\n" : "kovhasp_up 0\n";
  family(out, "kovhasp_scan_duration_seconds", "Time the scan took, or ran before it was given up.");
  out += "kovhasp_scan_duration_seconds ";
  out += seconds;
  out += '\n';
  family(out, "kovhasp_features", "Features the licence manager lists (0: unreachable or none).");
  out += "kovhasp_features " + std::to_string(rows.size()) + "\n";

  family(out, "kovhasp_feature_info", "A feature the licence manager lists; always 1.");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FeatureRow &r = rows[i];
    sample(out, "kovhasp_feature_info",
           ids[i] + ",local=\"" + (r.local ? "1" : "0") + "\",address=\"" + r.address +
               "\",access=\"" + accessText(r.access) + "\",unusable=\"" +
               (r.unusable ? "1" : "0") + "\",licence=\"" + kindName(r.licence.kind()) + "\"",
           1);
  }
  family(out, "kovhasp_feature_licence_start_seconds",
         "Start of the licence period, Unix time (the date read in local time).");
  // A row without a start gets no sample, because a 0 would read as a date in 1970.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].startSeconds)
      sample(out, "kovhasp_feature_licence_start_seconds", ids[i], *rows[i].startSeconds);
  family(out, "kovhasp_feature_licence_end_seconds",
         "End of the licence period, Unix time (the date read in local time).");
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].endSeconds)
      sample(out, "kovhasp_feature_licence_end_seconds", ids[i], *rows[i].endSeconds);
  family(out, "kovhasp_feature_executions", "Executions a counted licence grants.");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Licence &lic = rows[i].licence;
    // The kind is tested as well as the count, so only execution licences appear here, and only
    // when their count is known.
    if (lic.kind() == LicenceKind::executions && lic.count())
      sample(out, "kovhasp_feature_executions", ids[i], *lic.count());
  }
  family(out, "kovhasp_feature_unusable", "Whether the licence manager marks the feature unusable.");
  for (std::size_t i = 0; i < rows.size(); ++i)
    sample(out, "kovhasp_feature_unusable", ids[i], rows[i].unusable ? 1 : 0);
  return out;
}

}  // namespace kovhasp::tool
