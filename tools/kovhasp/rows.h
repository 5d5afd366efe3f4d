// What each command lists, gathered from a scanned list through the
// library's queries.
#ifndef KOVHASP_TOOL_ROWS_H
#define KOVHASP_TOOL_ROWS_H

#include <optional>
#include <string>
#include <vector>

#include "kovhasp.hpp"

namespace kovhasp::tool {

// The selection given on the command line.
struct Query {
  bool localOnly = false;
  std::optional<std::string> key, product, vendor;
};

struct KeyRow {
  std::string key;
  std::optional<std::string> vendor;  // of the key's first feature
  bool local = false;
  int products = 0;
  int features = 0;
};

struct ProductRow {
  std::string key;
  std::string product;
  int features = 0;
};

struct FeatureRow {
  std::string key;
  std::string vendor;
  std::string product;
  bool local = false;
  Feature feature;
};

// Each key once, in the order the list first names it.
std::vector<KeyRow> keyRows(const FeatureList &list, const Query &q);
// The products of each selected key, in the order the list first names them.
std::vector<ProductRow> productRows(const FeatureList &list, const Query &q);
// One row per feature the library counts for each selected key, product and
// vendor.
std::vector<FeatureRow> featureRows(const FeatureList &list, const Query &q);

}  // namespace kovhasp::tool

#endif
