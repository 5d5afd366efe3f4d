// What every command shows, gathered from a scanned list in one walk of its
// records: one row per record, and the keys and products those rows fall
// into, with counts that agree with the rows.
#ifndef KOVHASP_TOOL_ROWS_H
#define KOVHASP_TOOL_ROWS_H

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kovhasp.hpp"
#include "model/expiry.h"
#include "model/judge.h"
#include "model/licence.h"

namespace kovhasp::tool {

// A key, a key's product, or one feature of it, left out of a selection.
struct Exclusion {
  std::string key;
  std::optional<std::string> product;  // none: the whole key
  std::optional<int> feature;          // none: the whole product
};

// Reads KEY, KEY/PRODUCT or KEY/PRODUCT/FEATURE.  The key ends at the first
// '/'; a last part of digits after a second '/' is the feature, and the
// product is what lies between (a product name may hold '/').  None for an
// empty key or product.
std::optional<Exclusion> parseExclusion(std::string_view s);

// The selection given on the command line.  Texts compare byte for byte.
struct Query {
  bool localOnly = false;  // records of local keys only (no isloc counts as local)
  std::optional<std::string> key, product, vendor;
  std::vector<Exclusion> exclude;  // records that none of these match
};

// One record of the list, everything the outputs show computed once.  The
// texts point into the FeatureList the rows were built from.
struct FeatureRow {
  std::string_view key, vendor, product;  // product "" when the page gives none
  int feature = 0;
  bool local = false;
  std::string address;  // dotted IPv4 text; "" for 0.0.0.0 (none given)
  Access access;
  bool unusable = false;
  LicenceReading licence;
  std::optional<std::int64_t> startSeconds, endSeconds;  // Unix time, read in local time
  std::optional<std::int64_t> daysLeft;                  // whole days to the end; negative once ended
  std::optional<bool> expired;                           // none without an end date, unless the words say "Expired"
  int repeat = 1;   // 2, 3, ...: the record's key, vendor, product and feature came before
  Verdict verdict;  // how it stands, by the report's policy
};

struct KeyRow {
  std::string_view key;
  std::string_view vendor;  // of the key's first selected record
  bool local = false;       // some record of the key is local
  std::string address;      // of the key's first selected record
  int products = 0;         // distinct product names among its rows
  int features = 0;         // its rows
};

struct ProductRow {
  std::string_view key, product;
  int features = 0;  // its rows
};

struct Rows {
  // Keys in the order the list first names them; a key's products in the
  // order it first names them; each product's records in page order.
  std::vector<FeatureRow> features;
  std::vector<KeyRow> keys;
  std::vector<ProductRow> products;
};

// Record i's licence text as the service wrote it (i counts the list's
// records from 0); none when it gave none.
using LicenceTexts = std::function<std::optional<std::string_view>(std::size_t i)>;

// The rows of the records that q selects, days left counted from `now`
// (Unix seconds), their licences read with `texts` when given, from `list`
// (the records) a scan's block, null for none.  Linear in the records.
Rows buildRows(const FeatList *list, const Query &q, std::int64_t now, const LicenceTexts &texts = {});
inline Rows buildRows(const FeatureList &list, const Query &q, std::int64_t now, const LicenceTexts &texts = {}) {
  return buildRows(list.get(), q, now, texts);
}

// The facts of r that its verdict rests on.
RowFacts factsOf(const FeatureRow &r);

// Gives every row its verdict under p.
void judgeRows(std::vector<FeatureRow> &rows, const Policy &p);

// The dotted text of an address; "" for 0.0.0.0.
std::string addressText(const std::array<std::uint8_t, 4> &ip);

}  // namespace kovhasp::tool

#endif
