/*
 * Writes the report's rows as JSON arrays with one object per row, and a failed read as a single
 * object. Key and product rows are built by Object, which appends member by member; feature rows
 * by Cursor, which writes straight into room measured beforehand. jsonArray puts the brackets and
 * commas round either kind, and returns the whole text or hands it to an emitter in pieces.
 * jsonOutput chooses among them by the listing asked for.
 */
#include "render/json.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "model/calendar.h"
#include "model/licence.h"
#include "render/text.h"

namespace kovhasp::tool {

namespace {

// Appends "name":value pairs to one object, in order.  Names are literals,
// their lengths known here.
class Object {
 public:
  // The braces come from the constructor and the destructor, so the text is complete only once the
  // Object goes out of scope.
  explicit Object(std::string &out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  // N counts the literal's closing zero, hence N - 1. The name is not escaped, so it must need no
  // escaping. The returned string stands right after the colon, and the caller must append exactly
  // one value.
  template <std::size_t N>
  std::string &field(const char (&name)[N]) {
    out_.append(first_ ? "\"" : ",\"", first_ ? 1 : 2);
    first_ = false;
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
    // The longest long long takes 20 characters with its sign. to_chars writes no closing zero, so
    // the length comes from the end pointer.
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

 private:
  std::string &out_;
  bool first_ = true;
};

// A mark to pass, not a maximum: a piece is handed on after the row that reaches it, so it can be
// somewhat longer.
constexpr std::size_t kPiece = 64 << 10;  // what featuresJson hands on at a time

// The array of rows; with `emit`, handed on whenever kPiece has gathered.
template <class Row, class Write>
std::string jsonArray(const std::vector<Row> &rows, Write write,
                      const std::function<void(std::string_view)> *emit = nullptr) {
  std::string out = "[";
  // When streaming, the extra 4096 bytes leave room for the row that crosses the mark.
  out.reserve(emit ? kPiece + 4096 : rows.size() * 320);  // a features object is about 260 bytes
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    write(out, rows[i]);
    if (emit && out.size() >= kPiece) {
      (*emit)(out);
      // The text handed on is a view of `out`, so the receiver must use or copy it before it
      // returns.
      out.clear();
    }
  }
  // An empty list gives "[]" on one line. The closing bracket always goes into a last piece, so an
  // emitter is called at least once.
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

// Writes into room made ready for it, moving on as it writes.
class Cursor {
 public:
  // Checks no bounds: whoever makes a Cursor must have sized the room for everything written
  // through it.
  explicit Cursor(char *at) : at_(at) {}
  // Takes the length from the array and drops its closing zero, so it suits literals, not partly
  // filled buffers.
  template <std::size_t N>
  void put(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void put(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  void text(std::string_view s) { at_ = writeJson(at_, s); }
  void number(long long v) { at_ = std::to_chars(at_, at_ + 24, v).ptr; }
  void boolean(bool v) {
    if (v)
      put("true");
    else
      put("false");
  }
  void date(const std::optional<Date> &d) {
    // A date that isoDate cannot spell becomes null, just like a missing one.
    const std::optional<std::string> iso = d ? isoDate(*d, 'T') : std::nullopt;
    if (iso) {
      put("\"");
      put(*iso);
      put("\"");
    } else {
      put("null");
    }
  }
  char *at() const { return at_; }

 private:
  char *at_;
};

// The members other than the three texts, at their longest, with room to spare.
constexpr std::size_t kFeatureRoom = 512;

void featureObject(std::string &out, const FeatureRow &r) {
  // The object's most bytes are known before it is written: make room once.
  const std::size_t begin = out.size();
  // Grows the string to the most the object can take; the last line of the function cuts off what
  // was not used.
  out.resize(begin + kFeatureRoom + jsonRoom(r.key.size()) + jsonRoom(r.vendor.size()) + jsonRoom(r.product.size()) +
             jsonRoom(r.licence.text ? r.licence.text->size() : 0));
  // Points into `out`, so nothing else may append to `out` while c is in use: a reallocation would
  // leave it dangling.
  Cursor c(&out[begin]);
  c.put("{\"key\":");
  c.text(r.key);
  c.put(",\"vendor\":");
  c.text(r.vendor);
  c.put(",\"product\":");
  c.text(r.product);
  c.put(",\"feature\":");
  c.number(r.feature);
  c.put(",\"local\":");
  c.boolean(r.local);
  c.put(",\"address\":");
  if (r.address.empty()) {
    c.put("null");
  } else {
    c.put("\"");
    c.put(r.address);
    c.put("\"");
  }
  c.put(",\"access\":");
  // Access that is given but has no flag set becomes an empty array; null means it was not given.
  if (r.access.given()) {
    // Empty until a first word is written, so local and display access give ["Loc","Disp"].
    const char *sep = "";
    c.put("[");
    for (auto [on, word] : {std::pair<bool, std::string_view>{r.access.local(), "\"Loc\""},
                            {r.access.network(), "\"Net\""},
                            {r.access.display(), "\"Disp\""}}) {
      if (!on) continue;
      c.put(sep);
      c.put(word);
      sep = ",";
    }
    c.put("]");
  } else {
    c.put("null");
  }
  c.put(",\"unusable\":");
  c.boolean(r.unusable);
  c.put(",\"licence\":{\"kind\":\"");
  c.put(formName(r.licence.form));
  c.put("\",\"count\":");
  if (r.licence.count)
    c.number(*r.licence.count);
  else
    c.put("null");
  c.put(",\"start\":");
  c.date(r.licence.start);
  c.put(",\"end\":");
  c.date(r.licence.end);
  c.put(",\"text\":");
  if (r.licence.text)
    c.text(*r.licence.text);
  else
    c.put("null");
  c.put("},\"repeat\":");
  c.number(r.repeat);
  c.put(",\"days_left\":");
  if (r.daysLeft)
    c.number(*r.daysLeft);
  else
    c.put("null");
  c.put(",\"expired\":");
  if (r.expired)
    c.boolean(*r.expired);
  else
    c.put("null");
  c.put(",\"state\":\"");
  c.put(stateWord(r.verdict.state));
  c.put("\"}");
  // jsonArray appends its comma at the end of `out` and measures its size against kPiece, so the
  // unused room must go.
  out.resize(static_cast<std::size_t>(c.at() - out.data()));
}

}  // namespace

std::string featuresJson(const std::vector<FeatureRow> &rows) { return jsonArray(rows, featureObject); }

void featuresJson(const std::vector<FeatureRow> &rows, const std::function<void(std::string_view)> &emit) {
  // With an emitter the returned string is empty, so it can be dropped.
  jsonArray(rows, featureObject, &emit);
}

std::string failureJson(const Report &r, const WriteSettings &s) {
  // The inner block ends the Object before the newline is added, which puts the closing brace
  // first.
  std::string out;
  {
    Object obj(out);
    obj.text("error", outcomeWord(r.outcome));
    obj.text("message", whyNothing(r, s.timeout));
  }
  out += '\n';
  return out;
}

void jsonOutput(const Report &r, const WriteSettings &s, const Emit &emit) {
  // Keys and products go out as one text; the features listing leaves the switch and is handed on
  // in pieces.
  switch (s.listing) {
    case Listing::keys: emit(keysJson(r.rows.keys)); return;
    case Listing::products: emit(productsJson(r.rows.products)); return;
    case Listing::features: break;
  }
  featuresJson(r.rows.features, emit);
}

}  // namespace kovhasp::tool
