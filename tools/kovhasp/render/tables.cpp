#include "render/tables.h"

#include "model/licence.h"
#include "render/table.h"

namespace kovhasp::tool {

namespace {

constexpr std::size_t kTextWidth = 24;  // key, vendor and product columns

std::string accessCell(const Access &a) {
  if (!a.given()) return "-";
  std::string s = accessText(a);
  return s.empty() ? "none" : s;
}

}  // namespace

std::vector<std::string> accessWords(const Access &a) {
  std::vector<std::string> w;
  if (a.local()) w.push_back("Loc");
  if (a.network()) w.push_back("Net");
  if (a.display()) w.push_back("Disp");
  return w;
}

std::string_view accessView(const Access &a) {
  static const char *const kTexts[] = {"", "Loc", "Net", "Loc Net", "Disp", "Loc Disp", "Net Disp", "Loc Net Disp"};
  return kTexts[(a.local() ? 1 : 0) | (a.network() ? 2 : 0) | (a.display() ? 4 : 0)];
}

std::string accessText(const Access &a) { return std::string(accessView(a)); }

std::string whereText(bool local, const std::string &address) {
  std::string s = local ? "local" : "remote";
  if (!address.empty()) s += " " + address;
  return s;
}

std::string daysLeftText(const FeatureRow &r) {
  if (!r.daysLeft) return "-";
  return *r.expired ? "expired" : std::to_string(*r.daysLeft);
}

std::string keysTable(const std::vector<KeyRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth},
           {"VENDOR", false, kTextWidth},
           {"WHERE", false, 0},
           {"PRODUCTS", true, 0},
           {"FEATURES", true, 0}});
  for (const KeyRow &r : rows)
    t.add({std::string(r.key), std::string(r.vendor), whereText(r.local, r.address),
           std::to_string(r.products), std::to_string(r.features)});
  return t.render(whole);
}

std::string productsTable(const std::vector<ProductRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth}, {"PRODUCT", false, kTextWidth}, {"FEATURES", true, 0}});
  for (const ProductRow &r : rows)
    t.add({std::string(r.key), std::string(r.product), std::to_string(r.features)});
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
           {"DAYS LEFT", true, 0},
           {"LICENCE", false, 0}});
  for (const FeatureRow &r : rows)
    t.add({std::string(r.key), std::string(r.vendor), std::string(r.product),
           std::to_string(r.feature), whereText(r.local, r.address), accessCell(r.access),
           r.unusable ? "yes" : "no", daysLeftText(r), inWords(r.licence)});
  return t.render(whole);
}

}  // namespace kovhasp::tool
