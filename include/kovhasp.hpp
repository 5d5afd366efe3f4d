// kovhasp.hpp -- C++17 view of the library, header only.
//
// A thin layer over kovhasp.h: owning handles for the blocks the library
// returns, and typed access to keys, products, features and licence terms.
// Every selection (by key, product, vendor, locality) is answered by the
// library's own query functions; what no query returns (a record's vendor
// text, its address) is read from the public FeatRecord layout.
//
//   kovhasp::FeatureList list = kovhasp::FeatureList::scan();
//   if (!list) ...                      // no service, or no feature listed
//   for (std::string_view key : list.keys())
//     for (const kovhasp::Feature &f : list.features(kovhasp::Selection{}.key(key)))
//       ...
//
// Names: functions, their parameters and enumerators are snake_case, as in
// the standard library (key_count(), local_only, LicenceKind::period);
// types are CamelCase (FeatureList, NameList).
//
// Texts are std::string_view over the block that holds them (a FeatureList
// or a NameList) and stay valid as long as that block does.  A view passed
// in as a selection is copied, so it need not be zero-terminated.
#ifndef KOVHASP_HPP
#define KOVHASP_HPP

#if !(defined(_MSVC_LANG) ? _MSVC_LANG >= 201703L : __cplusplus >= 201703L)
#error "kovhasp.hpp needs C++17 or later (-std=c++17, /std:c++17); C and older C++ hosts use kovhasp.h"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kovhasp.h"

namespace kovhasp {

// A date as the licence text writes it.  The numbers are not checked: they
// hold what the text says.  A text that names no month reads as January
// (LicDate.mon 0), as the library reads it.
struct Date {
  int year = 0;
  int month = 0;  // 1 January .. 12 December; 0 for a LicDate.mon out of range
  int day = 0;    // day of the month
  int hour = 0;
  int minute = 0;
  int weekday = -1;  // 0 Sunday .. 6 Saturday, -1 when none was recognised

  static Date from(const LicDate &d) {
    Date r;
    r.year = d.year;
    r.month = d.mon >= 0 && d.mon < 12 ? d.mon + 1 : 0;
    r.day = d.mday;
    r.hour = d.hour;
    r.minute = d.min;
    r.weekday = d.wday;
    return r;
  }
};

enum class LicenceKind {
  perpetual = LIC_PERPETUAL,
  executions = LIC_EXECUTION,
  other = LIC_OTHER,  // no recognised form, or a time period without dates
  period = LIC_PERIOD,
};

// The licence terms of one feature.
class Licence {
 public:
  Licence() = default;
  explicit Licence(const LicTerms &terms) : terms_(terms) {}

  LicenceKind kind() const {
    switch (terms_.kind) {
      case LIC_PERPETUAL: return LicenceKind::perpetual;
      case LIC_EXECUTION: return LicenceKind::executions;
      case LIC_PERIOD: return LicenceKind::period;
      default: return LicenceKind::other;
    }
  }
  // Executions, or the days of a time period; none when the text gives none.
  std::optional<int> count() const {
    if (terms_.kind == LIC_PERPETUAL || terms_.count < 0) return std::nullopt;
    return terms_.count;
  }
  // The dates of a time period; none when the text gives none.  Other kinds
  // carry no dates.
  std::optional<Date> start() const { return date(terms_.start); }
  std::optional<Date> end() const { return date(terms_.end); }

  const LicTerms &terms() const { return terms_; }

 private:
  std::optional<Date> date(const LicDate &d) const {
    // A date that was looked for but not found keeps its "before" values.
    if (terms_.kind != LIC_PERIOD) return std::nullopt;
    if (d.wday < 0 && d.mday == 0 && d.mon == 0 && d.year == 0 && d.hour == 0 && d.min == 0) return std::nullopt;
    return Date::from(d);
  }

  LicTerms terms_{LIC_OTHER, -1, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}};
};

// Access flags; the page may leave them out.
class Access {
 public:
  explicit Access(std::uint16_t bits = 0xFFFF) : bits_(bits) {}
  bool given() const { return bits_ != 0xFFFF; }
  bool local() const { return given() && (bits_ & ACC_LOC); }
  bool network() const { return given() && (bits_ & ACC_NET); }
  bool display() const { return given() && (bits_ & ACC_DISP); }
  std::uint16_t bits() const { return bits_; }

 private:
  std::uint16_t bits_;
};

// One feature as the feature queries describe it.
struct Feature {
  int id = 0;
  Access access;
  bool unusable = false;
  Licence licence;

  static Feature from(const FeatDesc &d) {
    Feature f;
    f.id = d.fid;
    f.access = Access(d.acc);
    f.unusable = d.unusable != 0;
    f.licence = Licence(d.lic);
    return f;
  }
};

// One record of a list, as the licence manager listed it.
class Record {
 public:
  explicit Record(const FeatRecord &r) : r_(&r) {}
  std::string_view key() const { return {r_->haspid, static_cast<std::size_t>(r_->haspidLen)}; }
  std::string_view vendor() const { return {r_->ven, static_cast<std::size_t>(r_->venLen)}; }
  std::string_view product() const { return {r_->prname, static_cast<std::size_t>(r_->prnameLen)}; }
  int feature() const { return r_->fid; }
  unsigned index() const { return r_->ndx; }
  // Whether the key is local; none when the page does not say.
  std::optional<bool> local() const {
    if (r_->isloc == 0xFF) return std::nullopt;
    return r_->isloc != 0;
  }
  // IPv4 address, first octet first; 0.0.0.0 when the page gives none.
  std::array<std::uint8_t, 4> ip() const { return {r_->ip[0], r_->ip[1], r_->ip[2], r_->ip[3]}; }
  Access access() const { return Access(r_->acc); }
  bool unusable() const { return r_->unusable != 0; }
  Licence licence() const { return Licence(r_->lic); }
  const FeatRecord &raw() const { return *r_; }

 private:
  const FeatRecord *r_;
};

// Which records a query considers.  Unset parts select everything.
class Selection {
 public:
  Selection &local_only(bool on) {
    local_ = on;
    return *this;
  }
  Selection &key(std::string_view id) {
    key_ = std::string(id);
    return *this;
  }
  Selection &vendor(std::string_view text) {
    vendor_ = std::string(text);
    return *this;
  }
  Selection &product(std::string_view name) {
    product_ = std::string(name);
    return *this;
  }

  bool local_only() const { return local_; }
  const std::optional<std::string> &key() const { return key_; }
  const std::optional<std::string> &vendor() const { return vendor_; }
  const std::optional<std::string> &product() const { return product_; }

  // The filter record for the _f queries; it borrows this selection's texts.
  FeatFilter filter() const {
    FeatFilter f{};
    if (local_) {
      f.mask |= FF_LOCALITY;
      f.locality = 1;
    }
    if (key_) {
      f.mask |= FF_HASPID;
      f.haspid = key_->c_str();
    }
    if (vendor_) {
      f.mask |= FF_VEN;
      f.ven = vendor_->c_str();
    }
    if (product_) {
      f.mask |= FF_PRNAME;
      f.prname = product_->c_str();
    }
    return f;
  }

 private:
  bool local_ = false;
  std::optional<std::string> key_, vendor_, product_;
};

namespace detail {

// Walks an array of Elem, presenting each element as a Value.
template <class Elem, class Value>
class ArrayIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;
  using pointer = void;
  using reference = Value;
  explicit ArrayIterator(const Elem *p = nullptr) : p_(p) {}
  Value operator*() const { return Value(*p_); }
  ArrayIterator &operator++() {
    ++p_;
    return *this;
  }
  ArrayIterator operator++(int) { return ArrayIterator(p_++); }
  bool operator==(const ArrayIterator &o) const { return p_ == o.p_; }
  bool operator!=(const ArrayIterator &o) const { return p_ != o.p_; }

 private:
  const Elem *p_;
};

}  // namespace detail

// Iterates over the records of a list.
class RecordRange {
 public:
  using iterator = detail::ArrayIterator<FeatRecord, Record>;

  RecordRange(const FeatRecord *first, std::size_t n) : first_(first), n_(n) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(first_ + n_); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Record operator[](std::size_t i) const { return Record(first_[i]); }

 private:
  const FeatRecord *first_;
  std::size_t n_;
};

// A name list (SList) the library returned: owns the block, frees it with
// KovHASPfreeSList.  Movable, not copyable.
class NameList {
 public:
  NameList() = default;
  explicit NameList(char **block, int found) : block_(block), found_(found) {
    if (block_)
      while (block_[n_]) ++n_;
  }
  NameList(NameList &&o) noexcept
      : block_(std::exchange(o.block_, nullptr)), n_(std::exchange(o.n_, 0)), found_(std::exchange(o.found_, 0)) {}
  NameList &operator=(NameList &&o) noexcept {
    if (this != &o) {
      KovHASPfreeSList(block_);
      block_ = std::exchange(o.block_, nullptr);
      n_ = std::exchange(o.n_, 0);
      found_ = std::exchange(o.found_, 0);
    }
    return *this;
  }
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
  ~NameList() { KovHASPfreeSList(block_); }

  using iterator = detail::ArrayIterator<char *, std::string_view>;

  iterator begin() const { return iterator(block_); }
  iterator end() const { return iterator(block_ ? block_ + n_ : nullptr); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view operator[](std::size_t i) const { return block_[i]; }
  // The number of names the library found; more than size() only when the
  // heap refused the block.
  int found() const { return found_; }

 private:
  char **block_ = nullptr;
  std::size_t n_ = 0;
  int found_ = 0;
};

// The result of a scan: owns the FeatList, frees it with KovHASPfreeFeatList.
// Movable, not copyable.  An empty FeatureList (false) stands for a scan that
// returned nothing; every query on it answers "none".
class FeatureList {
 public:
  // Asks the licence manager on 127.0.0.1:1947; blocks for the exchange.
  static FeatureList scan(bool local_only = false) { return FeatureList(KovHASPscandev(local_only ? 1 : 0)); }

  FeatureList() = default;
  // Takes ownership of a block the library returned.
  explicit FeatureList(FeatList *block) : block_(block) {}
  FeatureList(FeatureList &&o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  FeatureList &operator=(FeatureList &&o) noexcept {
    if (this != &o) {
      KovHASPfreeFeatList(block_);
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  FeatureList(const FeatureList &) = delete;
  FeatureList &operator=(const FeatureList &) = delete;
  ~FeatureList() { KovHASPfreeFeatList(block_); }

  explicit operator bool() const { return block_ != nullptr; }
  const FeatList *get() const { return block_; }
  // Gives up ownership; the caller frees the block.
  FeatList *release() { return std::exchange(block_, nullptr); }

  // Every record, in page order.
  RecordRange records() const {
    if (!block_) return RecordRange(nullptr, 0);
    return RecordRange(KovHASPrecords(block_), block_->count);
  }

  // Key identifiers (a key whose records another key's records split comes
  // once for every run).
  NameList keys(bool local_only = false) const {
    int found = 0;
    char **names = KovHASPdevnames(block_, local_only ? 1 : 0, &found);
    return NameList(names, found);
  }
  int key_count(bool local_only = false) const {
    int n = KovHASPdevcount(block_, local_only ? 1 : 0);
    return n < 0 ? 0 : n;
  }

  // Distinct product names of one key, or of all keys (at most 255).
  NameList products(std::optional<std::string_view> key = std::nullopt, bool local_only = false) const {
    std::string id(key.value_or(std::string_view()));
    int found = 0;
    char **names = KovHASPprodnames(block_, local_only ? 1 : 0, key ? id.c_str() : nullptr, &found);
    return NameList(names, found);
  }

  // The vendor text of the key's first feature; none when the key has none.
  std::optional<std::string> key_vendor(std::string_view key, bool local_only = false) const {
    std::string id(key);
    // The library cuts the text to the buffer: grow it until the text fits.
    std::string buf(64, '\0');
    for (;;) {
      if (KovHASPkeyserie(block_, local_only ? 1 : 0, id.c_str(), &buf[0], static_cast<unsigned>(buf.size())) != 0)
        return std::nullopt;
      std::size_t n = std::char_traits<char>::length(buf.c_str());
      if (n + 1 < buf.size()) {
        buf.resize(n);
        return buf;
      }
      buf.assign(buf.size() * 2, '\0');
    }
  }

  // The number of features the selection counts.
  int count(const Selection &s = Selection()) const {
    FeatFilter f = s.filter();
    int n = KovHASPcountFeats_f(block_, &f);
    return n < 0 ? 0 : n;
  }

  // The features the selection counts, in list order.
  std::vector<Feature> features(const Selection &s = Selection()) const {
    FeatFilter f = s.filter();
    std::vector<FeatDesc> descs;
    int n = KovHASPgetFeatdescs_f(block_, &f, nullptr, 0);
    if (n <= 0) return {};
    descs.resize(static_cast<std::size_t>(n));
    KovHASPgetFeatdescs_f(block_, &f, descs.data(), static_cast<unsigned>(n));
    std::vector<Feature> out;
    out.reserve(descs.size());
    for (const FeatDesc &d : descs) out.push_back(Feature::from(d));
    return out;
  }

  // Feature numbers only.
  std::vector<int> feature_ids(const Selection &s = Selection()) const {
    FeatFilter f = s.filter();
    int n = KovHASPgetFeats_f(block_, &f, nullptr, 0);
    if (n <= 0) return {};
    std::vector<int> ids(static_cast<std::size_t>(n));
    KovHASPgetFeats_f(block_, &f, ids.data(), static_cast<unsigned>(n));
    return ids;
  }

 private:
  FeatList *block_ = nullptr;
};

}  // namespace kovhasp

#endif  // KOVHASP_HPP
