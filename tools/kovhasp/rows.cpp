#include "rows.h"

#include <set>
#include <string_view>

namespace kovhasp::tool {

namespace {

// The names of a list once each, first occurrence first.  The library names
// a key once per run of its records, so a key that another key's records
// interrupt would come twice.
std::vector<std::string> distinct(const NameList &names) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (std::string_view n : names)
    if (seen.insert(n).second) out.emplace_back(n);
  return out;
}

std::vector<std::string> selectedKeys(const FeatureList &list, const Query &q) {
  if (q.key) return {*q.key};
  return distinct(list.keys(q.localOnly));
}

std::set<std::string> localKeys(const FeatureList &list) {
  std::set<std::string> out;
  for (std::string_view k : list.keys(true)) out.emplace(k);
  return out;
}

}  // namespace

std::vector<KeyRow> keyRows(const FeatureList &list, const Query &q) {
  const std::set<std::string> local = localKeys(list);
  std::vector<KeyRow> rows;
  for (const std::string &key : selectedKeys(list, q)) {
    KeyRow row;
    row.key = key;
    row.vendor = list.key_vendor(key, q.localOnly);
    row.local = local.count(key) != 0;
    row.products = list.products(key, q.localOnly).found();
    row.features = list.count(Selection().local_only(q.localOnly).key(key));
    if (row.features > 0) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ProductRow> productRows(const FeatureList &list, const Query &q) {
  std::vector<ProductRow> rows;
  for (const std::string &key : selectedKeys(list, q)) {
    for (const std::string &product : distinct(list.products(key, q.localOnly))) {
      ProductRow row;
      row.key = key;
      row.product = product;
      row.features = list.count(Selection().local_only(q.localOnly).key(key).product(product));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<FeatureRow> featureRows(const FeatureList &list, const Query &q) {
  // Vendor texts belong to records, and no query lists them: take them from
  // the records, then let the library select by each in turn, so every row
  // carries the vendor of the records it stands for.
  std::vector<std::string> vendors;
  if (q.vendor) {
    vendors.push_back(*q.vendor);
  } else {
    std::set<std::string_view> seen;
    for (Record r : list.records())
      if (seen.insert(r.vendor()).second) vendors.emplace_back(r.vendor());
  }
  const std::set<std::string> local = localKeys(list);

  std::vector<FeatureRow> rows;
  for (const std::string &key : selectedKeys(list, q)) {
    const Selection ofKey = Selection().local_only(q.localOnly).key(key);
    // Only the vendors this key has, so the walk stays near keys x products.
    std::vector<std::string> keyVendors;
    for (const std::string &vendor : vendors)
      if (list.count(Selection(ofKey).vendor(vendor)) > 0) keyVendors.push_back(vendor);
    if (keyVendors.empty()) continue;
    const std::vector<std::string> products = q.product ? std::vector<std::string>{*q.product}
                                                        : distinct(list.products(key, q.localOnly));
    for (const std::string &product : products) {
      for (const std::string &vendor : keyVendors) {
        for (const Feature &f : list.features(Selection(ofKey).product(product).vendor(vendor))) {
          FeatureRow row;
          row.key = key;
          row.vendor = vendor;
          row.product = product;
          row.local = local.count(key) != 0;
          row.feature = f;
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

}  // namespace kovhasp::tool
