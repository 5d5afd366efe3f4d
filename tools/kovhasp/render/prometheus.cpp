#include "render/prometheus.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "model/licence.h"
#include "model/words.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

// The text grows at the end of one string: room(n) gives n writable bytes
// past what is written, done(end) keeps what was written up to end.
class Out {
 public:
  explicit Out(std::size_t expect) : s_(expect, '\0') {}
  char *room(std::size_t n) {
    if (s_.size() - used_ < n) s_.resize(std::max(2 * s_.size(), used_ + n));
    return &s_[used_];
  }
  void done(const char *end) { used_ = static_cast<std::size_t>(end - s_.data()); }
  std::string take() {
    s_.resize(used_);
    return std::move(s_);
  }

 private:
  std::string s_;
  std::size_t used_ = 0;
};

char *put(char *out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

constexpr std::size_t kNumberRoom = 24;  // a 64-bit integer in decimal, sign included

char *putNumber(char *out, long long v) { return std::to_chars(out, out + kNumberRoom, v).ptr; }

void family(Out &out, std::string_view name, std::string_view help) {
  char *p = out.room(2 * name.size() + help.size() + 32);
  p = put(p, "# HELP ");
  p = put(p, name);
  *p++ = ' ';
  p = put(p, help);
  p = put(p, "\n# TYPE ");
  p = put(p, name);
  p = put(p, " gauge\n");
  out.done(p);
}

void plain(Out &out, std::string_view text) { out.done(put(out.room(text.size()), text)); }

// name{labels} value
void sample(Out &out, std::string_view name, std::string_view labels, long long value) {
  char *p = out.room(name.size() + labels.size() + kNumberRoom + 4);
  p = put(p, name);
  *p++ = '{';
  p = put(p, labels);
  p = put(p, "} ");
  p = putNumber(p, value);
  *p++ = '\n';
  out.done(p);
}

// Each row's identifying labels, escaped once into one buffer sized for the
// worst case up front, so that it never moves and the rows' views into it
// stay valid; a repeat (as the rows number them) gets repeat="n".
struct RowLabels {
  std::unique_ptr<char[]> text;
  std::vector<std::string_view> of;  // one per row
};

RowLabels rowLabels(const std::vector<FeatureRow> &rows) {
  constexpr std::string_view kKey = "key=\"", kVendor = "\",vendor=\"", kProduct = "\",product=\"",
                             kFeature = "\",feature=\"", kRepeat = ",repeat=\"";
  constexpr std::size_t kFixed = kKey.size() + kVendor.size() + kProduct.size() + kFeature.size() + kNumberRoom + 1 +
                                 kRepeat.size() + kNumberRoom + 1;
  std::size_t room = 0;
  for (const FeatureRow &r : rows) room += kFixed + prometheusRoom(r.key.size() + r.vendor.size() + r.product.size());
  RowLabels l;
  l.text.reset(new char[room]);
  l.of.reserve(rows.size());

  // Escaping can make two texts one (bytes the format cannot carry become
  // U+FFFD): the label sets so far, in an open-addressed table of row
  // numbers (-1: empty) at most half full, catch that, and such a row
  // takes the next repeat number free.
  std::size_t slots = 16;
  while (slots < 2 * rows.size()) slots *= 2;
  std::vector<std::int64_t> table(slots, -1);
  const std::hash<std::string_view> hash;

  char *p = l.text.get();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FeatureRow &r = rows[i];
    char *const begin = p;
    p = put(p, kKey);
    p = writePrometheus(p, r.key);
    p = put(p, kVendor);
    p = writePrometheus(p, r.vendor);
    p = put(p, kProduct);
    p = writePrometheus(p, r.product);
    p = put(p, kFeature);
    p = putNumber(p, r.feature);
    *p++ = '"';
    char *const identity = p;
    for (int n = r.repeat;; ++n) {
      p = identity;
      if (n > 1) {
        p = put(p, kRepeat);
        p = putNumber(p, n);
        *p++ = '"';
      }
      const std::string_view labels(begin, static_cast<std::size_t>(p - begin));
      std::size_t at = hash(labels) & (slots - 1);
      while (table[at] >= 0 && l.of[static_cast<std::size_t>(table[at])] != labels) at = (at + 1) & (slots - 1);
      if (table[at] < 0) {
        table[at] = static_cast<std::int64_t>(i);
        l.of.push_back(labels);
        break;
      }
    }
  }
  return l;
}

// Every outcome that is a failure, each a reason of kovhasp_scan_failed.
constexpr Outcome kFailures[] = {Outcome::refused,    Outcome::closed,   Outcome::reset,   Outcome::truncated,
                                 Outcome::http_error, Outcome::stalled,  Outcome::timeout, Outcome::stopped,
                                 Outcome::too_large,  Outcome::no_memory};

}  // namespace

std::string prometheusText(const Report &report) {
  const std::vector<FeatureRow> &rows = report.rows.features;
  const RowLabels labels = rowLabels(rows);
  // Each series of a row takes its labels and at most 80 bytes more; the
  // info series up to 120 more.
  std::size_t expect = 2048;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FeatureRow &r = rows[i];
    const std::size_t series =
        2u + (r.startSeconds ? 1u : 0u) + (r.endSeconds ? 1u : 0u) + (r.licence.form == Form::executions ? 1u : 0u);
    expect += series * (labels.of[i].size() + 80) + 120 +
              (r.licence.text && !knownToLibrary(r.licence.form) ? prometheusRoom(r.licence.text->size()) : 0);
  }
  Out out(expect);

  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", report.seconds);
  family(out, "kovhasp_up", "Whether the licence manager on 127.0.0.1:1947 answered the scan.");
  plain(out, report.up() ? "kovhasp_up 1\n" : "kovhasp_up 0\n");
  family(out, "kovhasp_scan_failed", "Why the scan failed: 1 for this scan's reason, 0 for the others.");
  for (Outcome o : kFailures) {
    plain(out, "kovhasp_scan_failed{reason=\"");
    plain(out, outcomeWord(o));
    plain(out, report.outcome == o ? "\"} 1\n" : "\"} 0\n");
  }
  family(out, "kovhasp_scan_duration_seconds", "Time the scan took, or ran before it was given up.");
  plain(out, "kovhasp_scan_duration_seconds ");
  plain(out, seconds);
  plain(out, "\n");
  family(out, "kovhasp_features", "Features the licence manager lists (0: unreachable or none).");
  {
    char *p = out.room(kNumberRoom + 32);
    p = put(p, "kovhasp_features ");
    p = putNumber(p, static_cast<long long>(rows.size()));
    *p++ = '\n';
    out.done(p);
  }

  family(out, "kovhasp_features_in_state",
         "Features in each state, as check and the inventory page judge them (by -w, -c and --min-executions).");
  {
    std::size_t inState[kRowStates] = {};
    for (const FeatureRow &r : rows) ++inState[static_cast<std::size_t>(r.verdict.state)];
    for (std::size_t s = 0; s < kRowStates; ++s) {
      const std::string_view word = stateWord(static_cast<RowState>(s));
      char *p = out.room(word.size() + kNumberRoom + 48);
      p = put(p, "kovhasp_features_in_state{state=\"");
      p = put(p, word);
      p = put(p, "\"} ");
      p = putNumber(p, static_cast<long long>(inState[s]));
      *p++ = '\n';
      out.done(p);
    }
  }

  family(out, "kovhasp_feature_info", "A feature the licence manager lists; always 1.");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FeatureRow &r = rows[i];
    const std::string_view access = accessView(r.access), licence = formName(r.licence.form);
    // The words of a licence the library cannot read, as the service wrote them.
    const std::string_view words =
        r.licence.text && !knownToLibrary(r.licence.form) ? *r.licence.text : std::string_view();
    char *p = out.room(labels.of[i].size() + r.address.size() + access.size() + licence.size() +
                       prometheusRoom(words.size()) + 160);
    p = put(p, "kovhasp_feature_info{");
    p = put(p, labels.of[i]);
    p = put(p, r.local ? ",local=\"1\",address=\"" : ",local=\"0\",address=\"");
    p = put(p, r.address);
    p = put(p, "\",access=\"");
    p = put(p, access);
    p = put(p, r.unusable ? "\",unusable=\"1\",licence=\"" : "\",unusable=\"0\",licence=\"");
    p = put(p, licence);
    p = put(p, "\",licence_text=\"");
    p = writePrometheus(p, words);
    p = put(p, "\"} 1\n");
    out.done(p);
  }
  family(out, "kovhasp_feature_licence_start_seconds",
         "Start of the licence period, Unix time (the date read in local time).");
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].startSeconds) sample(out, "kovhasp_feature_licence_start_seconds", labels.of[i], *rows[i].startSeconds);
  family(out, "kovhasp_feature_licence_end_seconds",
         "End of the licence period or expiration date, Unix time (the date read in local time).");
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].endSeconds) sample(out, "kovhasp_feature_licence_end_seconds", labels.of[i], *rows[i].endSeconds);
  family(out, "kovhasp_feature_executions", "Executions a counted licence grants.");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LicenceReading &lic = rows[i].licence;
    if (lic.form == Form::executions && lic.count) sample(out, "kovhasp_feature_executions", labels.of[i], *lic.count);
  }
  family(out, "kovhasp_feature_unusable", "Whether the licence manager marks the feature unusable.");
  for (std::size_t i = 0; i < rows.size(); ++i)
    sample(out, "kovhasp_feature_unusable", labels.of[i], rows[i].unusable ? 1 : 0);
  return out.take();
}

void prometheusOutput(const Report &r, const WriteSettings &, const Emit &emit) { emit(prometheusText(r)); }

}  // namespace kovhasp::tool
