#include "output.h"

#include <set>

#include "licence.h"
#include "table.h"
#include "text.h"

namespace kovhasp::tool {

namespace {

constexpr std::size_t kTextWidth = 24;  // key, vendor and product columns

std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::string accessCell(const Access &a) {
  if (!a.given()) return "-";
  std::string s = joined(accessWords(a));
  return s.empty() ? "none" : s;
}

// JSON object builder: appends "name":value pairs in order.
class Object {
 public:
  explicit Object(std::string &out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  std::string &field(const char *name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(const char *name, std::string_view v) { appendJson(field(name), v); }
  void number(const char *name, long long v) { field(name) += std::to_string(v); }
  void boolean(const char *name, bool v) { field(name) += v ? "true" : "false"; }
  void null(const char *name) { field(name) += "null"; }

 private:
  std::string &out_;
  bool first_ = true;
};

template <class Row, class Write>
std::string jsonArray(const std::vector<Row> &rows, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    write(out, rows[i]);
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

void dateField(Object &o, const char *name, const std::optional<Date> &d) {
  std::optional<std::string> iso = d ? isoDate(*d, 'T') : std::nullopt;
  if (iso)
    o.text(name, *iso);
  else
    o.null(name);
}

}  // namespace

std::vector<std::string> accessWords(const Access &a) {
  std::vector<std::string> w;
  if (a.local()) w.push_back("Loc");
  if (a.network()) w.push_back("Net");
  if (a.display()) w.push_back("Disp");
  return w;
}

std::string keysTable(const std::vector<KeyRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth},
           {"VENDOR", false, kTextWidth},
           {"WHERE", false, 0},
           {"PRODUCTS", true, 0},
           {"FEATURES", true, 0}});
  for (const KeyRow &r : rows)
    t.add({r.key, r.vendor.value_or(""), r.local ? "local" : "remote", std::to_string(r.products),
           std::to_string(r.features)});
  return t.render(whole);
}

std::string productsTable(const std::vector<ProductRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth}, {"PRODUCT", false, kTextWidth}, {"FEATURES", true, 0}});
  for (const ProductRow &r : rows) t.add({r.key, r.product, std::to_string(r.features)});
  return t.render(whole);
}

std::string featuresTable(const std::vector<FeatureRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth},
           {"VENDOR", false, kTextWidth},
           {"PRODUCT", false, kTextWidth},
           {"FEATURE", true, 0},
           {"WHERE", false, 0},
           {"ACCESS", false, 0},
           {"UNUSABLE", false, 0},
           {"LICENCE", false, 0}});
  for (const FeatureRow &r : rows)
    t.add({r.key, r.vendor, r.product, std::to_string(r.feature.id), r.local ? "local" : "remote",
           accessCell(r.feature.access), r.feature.unusable ? "yes" : "no",
           inWords(r.feature.licence)});
  return t.render(whole);
}

std::string keysJson(const std::vector<KeyRow> &rows) {
  return jsonArray(rows, [](std::string &out, const KeyRow &r) {
    Object o(out);
    o.text("key", r.key);
    if (r.vendor)
      o.text("vendor", *r.vendor);
    else
      o.null("vendor");
    o.boolean("local", r.local);
    o.number("products", r.products);
    o.number("features", r.features);
  });
}

std::string productsJson(const std::vector<ProductRow> &rows) {
  return jsonArray(rows, [](std::string &out, const ProductRow &r) {
    Object o(out);
    o.text("key", r.key);
    o.text("product", r.product);
    o.number("features", r.features);
  });
}

std::string featuresJson(const std::vector<FeatureRow> &rows) {
  return jsonArray(rows, [](std::string &out, const FeatureRow &r) {
    Object o(out);
    o.text("key", r.key);
    o.text("vendor", r.vendor);
    o.text("product", r.product);
    o.number("feature", r.feature.id);
    o.boolean("local", r.local);
    if (r.feature.access.given()) {
      std::string &s = o.field("access");
      s += '[';
      bool first = true;
      for (const std::string &w : accessWords(r.feature.access)) {
        if (!first) s += ',';
        first = false;
        appendJson(s, w);
      }
      s += ']';
    } else {
      o.null("access");
    }
    o.boolean("unusable", r.feature.unusable);
    const Licence &lic = r.feature.licence;
    o.field("licence");
    Object l(out);
    l.text("kind", kindName(lic.kind()));
    if (std::optional<int> n = lic.count())
      l.number("count", *n);
    else
      l.null("count");
    dateField(l, "start", lic.start());
    dateField(l, "end", lic.end());
  });
}

std::string featuresPrometheus(const std::vector<FeatureRow> &rows) {
  std::string info, ends, execs;
  std::set<std::string> seenInfo, seenEnd, seenExec;
  for (const FeatureRow &r : rows) {
    const std::string id = "key=\"" + forPrometheus(r.key) + "\",vendor=\"" +
                           forPrometheus(r.vendor) + "\",product=\"" + forPrometheus(r.product) +
                           "\",feature=\"" + std::to_string(r.feature.id) + "\"";
    const Licence &lic = r.feature.licence;
    const std::string labels = id + ",local=\"" + (r.local ? "1" : "0") + "\",access=\"" +
                               joined(accessWords(r.feature.access)) + "\",unusable=\"" +
                               (r.feature.unusable ? "1" : "0") + "\",licence=\"" +
                               kindName(lic.kind()) + "\"";
    if (seenInfo.insert(labels).second) info += "kovhasp_feature_info{" + labels + "} 1\n";
    std::optional<Date> end = lic.end();
    std::optional<std::int64_t> seconds = end ? epochSeconds(*end) : std::nullopt;
    if (seconds && seenEnd.insert(id).second)
      ends += "kovhasp_feature_licence_end_seconds{" + id + "} " + std::to_string(*seconds) + "\n";
    std::optional<int> n = lic.count();
    if (lic.kind() == LicenceKind::executions && n && seenExec.insert(id).second)
      execs += "kovhasp_feature_executions{" + id + "} " + std::to_string(*n) + "\n";
  }
  std::string out;
  out += "# HELP kovhasp_features Features the licence manager lists (0: unreachable or none).\n";
  out += "# TYPE kovhasp_features gauge\n";
  out += "kovhasp_features " + std::to_string(rows.size()) + "\n";
  out += "# HELP kovhasp_feature_info A feature the licence manager lists; always 1.\n";
  out += "# TYPE kovhasp_feature_info gauge\n";
  out += info;
  out +=
      "# HELP kovhasp_feature_licence_end_seconds End of the licence period, Unix time "
      "(the date as written, read as UTC).\n";
  out += "# TYPE kovhasp_feature_licence_end_seconds gauge\n";
  out += ends;
  out += "# HELP kovhasp_feature_executions Executions a counted licence grants.\n";
  out += "# TYPE kovhasp_feature_executions gauge\n";
  out += execs;
  return out;
}

}  // namespace kovhasp::tool
