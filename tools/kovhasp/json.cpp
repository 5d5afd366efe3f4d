/*
 * Writes rows of keys, products and features as a JSON array with one object per row. jsonArray
 * runs the loop and hands the output string and a row to a writer, which builds an Object on that
 * string. The Object's constructor and destructor put the braces, so an object is closed when its
 * scope ends. For features, the text can go out in pieces through a callback instead of being
 * returned whole.
 */
#include "json.h"

#include <charconv>

#include "licence.h"
#include "text.h"

namespace kovhasp::tool {

namespace {

// Appends "name":value pairs to one object, in order.  Names are literals,
// their lengths known here.
class Object {
 public:
  explicit Object(std::string &out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  template <std::size_t N>
  std::string &field(const char (&name)[N]) {
    // The first member takes only the quote, later ones a comma and the quote; 1 and 2 are the
    // lengths of those literals.
    out_.append(first_ ? "\"" : ",\"", first_ ? 1 : 2);
    first_ = false;
    // N counts the terminating zero. The name is not escaped, so it must need no JSON escape.
    out_.append(name, N - 1);
    out_.append("\":", 2);
    return out_;
  }
  template <std::size_t N>
  void text(const char (&name)[N], std::string_view v) {
    appendJson(field(name), v);
  }
  template <std::size_t N>
  void number(const char (&name)[N], long long v) {
    // The longest long long is 20 characters with its sign, so to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    field(name).append(digits, static_cast<std::size_t>(end - digits));
  }
  template <std::size_t N>
  void boolean(const char (&name)[N], bool v) {
    field(name).append(v ? "true" : "false", v ? 4 : 5);
  }
  template <std::size_t N>
  void null(const char (&name)[N]) {
    field(name).append("null", 4);
  }
  // A text, or null when there is none.
  template <std::size_t N>
  void textOrNull(const char (&name)[N], std::string_view v, bool given) {
    if (given)
      text(name, v);
    else
      null(name);
  }
  // A date as "YYYY-MM-DDTHH:MM", or null when d is none or no calendar date.
  template <std::size_t N>
  void date(const char (&name)[N], const std::optional<Date> &d) {
    // Held in a local because the view passed on below points into it.
    const std::optional<std::string> iso = d ? isoDate(*d, 'T') : std::nullopt;
    textOrNull(name, iso ? std::string_view(*iso) : std::string_view(), iso.has_value());
  }

 private:
  std::string &out_;
  bool first_ = true;
};

constexpr std::size_t kPiece = 64 << 10;  // what featuresJson hands on at a time

// The array of rows; with `emit`, handed on whenever kPiece has gathered.
template <class Row, class Write>
std::string jsonArray(const std::vector<Row> &rows, Write write,
                      const std::function<void(std::string_view)> *emit = nullptr) {
  std::string out = "[";
  // When streaming, the extra 4096 bytes leave room for the row that crosses kPiece.
  out.reserve(emit ? kPiece + 4096 : rows.size() * 320);  // a features object is about 260 bytes
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    write(out, rows[i]);
    // Tested after a whole row, so a piece may exceed kPiece but never splits a row.
    if (emit && out.size() >= kPiece) {
      (*emit)(out);
      // The view just handed out points into this buffer, so emit must be done with it before
      // returning.
      out.clear();
    }
  }
  // No rows give "[]" and a line feed.
  out += rows.empty() ? "]\n" : "\n]\n";
  if (emit) {
    (*emit)(out);
    return std::string();
  }
  return out;
}

}  // namespace

std::string keysJson(const std::vector<KeyRow> &rows) {
  return jsonArray(rows, [](std::string &out, const KeyRow &r) {
    Object o(out);
    o.text("key", r.key);
    o.text("vendor", r.vendor);
    o.boolean("local", r.local);
    o.textOrNull("address", r.address, !r.address.empty());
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

namespace {

void featureObject(std::string &out, const FeatureRow &r) {
  Object o(out);
  o.text("key", r.key);
  o.text("vendor", r.vendor);
  o.text("product", r.product);
  o.number("feature", r.feature);
  o.boolean("local", r.local);
  o.textOrNull("address", r.address, !r.address.empty());
  if (r.access.given()) {
    std::string &s = o.field("access");
    s += '[';
    if (r.access.local()) s += "\"Loc\",";
    if (r.access.network()) s += "\"Net\",";
    if (r.access.display()) s += "\"Disp\",";
    // Drops the comma after the last entry: local and display give ["Loc","Disp"]. With no entry
    // the last character is '[', and the result is [], distinct from the null below.
    if (s.back() == ',') s.pop_back();
    s += ']';
  } else {
    o.null("access");
  }
  o.boolean("unusable", r.unusable);
  {
    // Writes only the member's name; the nested Object supplies the value. The enclosing block
    // closes it before the outer object goes on to days_left.
    o.field("licence");
    Object l(out);
    l.text("kind", kindName(r.licence.kind()));
    if (std::optional<int> n = r.licence.count())
      l.number("count", *n);
    else
      l.null("count");
    l.date("start", r.licence.start());
    l.date("end", r.licence.end());
  }
  // Tests for presence, so 0 days is written as 0, not null.
  if (r.daysLeft)
    o.number("days_left", *r.daysLeft);
  else
    o.null("days_left");
  if (r.expired)
    o.boolean("expired", *r.expired);
  else
    o.null("expired");
}

}  // namespace

std::string featuresJson(const std::vector<FeatureRow> &rows) { return jsonArray(rows, featureObject); }

void featuresJson(const std::vector<FeatureRow> &rows,
                  const std::function<void(std::string_view)> &emit) {
  jsonArray(rows, featureObject, &emit);
}

}  // namespace kovhasp::tool
