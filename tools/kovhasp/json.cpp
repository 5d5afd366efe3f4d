#include "json.h"

#include "licence.h"
#include "tables.h"
#include "text.h"

namespace kovhasp::tool {

namespace {

// Appends "name":value pairs to one object, in order.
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
  void textOrNull(const char *name, const std::optional<std::string> &v) {
    if (v)
      text(name, *v);
    else
      null(name);
  }

 private:
  std::string &out_;
  bool first_ = true;
};

template <class Row, class Write>
std::string jsonArray(const std::vector<Row> &rows, Write write) {
  std::string out = "[";
  out.reserve(rows.size() * 256);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    write(out, rows[i]);
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

std::optional<std::string> isoOf(const std::optional<Date> &d) {
  return d ? isoDate(*d, 'T') : std::nullopt;
}

std::optional<std::string> addressOf(const std::string &address) {
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace

std::string keysJson(const std::vector<KeyRow> &rows) {
  return jsonArray(rows, [](std::string &out, const KeyRow &r) {
    Object o(out);
    o.text("key", r.key);
    o.text("vendor", r.vendor);
    o.boolean("local", r.local);
    o.textOrNull("address", addressOf(r.address));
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
    o.number("feature", r.feature);
    o.boolean("local", r.local);
    o.textOrNull("address", addressOf(r.address));
    if (r.access.given()) {
      std::string &s = o.field("access");
      s += '[';
      bool first = true;
      for (const std::string &w : accessWords(r.access)) {
        if (!first) s += ',';
        first = false;
        appendJson(s, w);
      }
      s += ']';
    } else {
      o.null("access");
    }
    o.boolean("unusable", r.unusable);
    {
      o.field("licence");
      Object l(out);
      l.text("kind", kindName(r.licence.kind()));
      if (std::optional<int> n = r.licence.count())
        l.number("count", *n);
      else
        l.null("count");
      l.textOrNull("start", isoOf(r.licence.start()));
      l.textOrNull("end", isoOf(r.licence.end()));
    }
    if (r.daysLeft)
      o.number("days_left", *r.daysLeft);
    else
      o.null("days_left");
    if (r.expired)
      o.boolean("expired", *r.expired);
    else
      o.null("expired");
  });
}

}  // namespace kovhasp::tool
