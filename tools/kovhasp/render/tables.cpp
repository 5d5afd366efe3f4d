#include "render/tables.h"

#include "model/licence.h"
#include "model/words.h"
#include "render/table.h"

namespace kovhasp::tool {

namespace {

// A longer text shows at most its first 21 columns, then "...".
constexpr std::size_t kTextWidth = 24;  // key, vendor and product columns

// Keeps two cases apart: "-" when no access was given, "none" when it was given but its text is
// empty.
std::string accessCell(const Access &a) {
  if (!a.given()) return "-";
  const std::string_view s = accessView(a);
  return s.empty() ? "none" : std::string(s);
}

}  // namespace

std::string keysTable(const std::vector<KeyRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth},
           {"VENDOR", false, kTextWidth},
           {"WHERE", false, 0},
           {"PRODUCTS", true, 0},
           {"FEATURES", true, 0}});
  for (const KeyRow &r : rows)
    t.add({std::string(r.key), std::string(r.vendor), whereText(r.local, r.address), std::to_string(r.products),
           std::to_string(r.features)});
  return t.render(whole);
}

std::string productsTable(const std::vector<ProductRow> &rows, bool whole) {
  Table t({{"KEY", false, kTextWidth}, {"PRODUCT", false, kTextWidth}, {"FEATURES", true, 0}});
  for (const ProductRow &r : rows) t.add({std::string(r.key), std::string(r.product), std::to_string(r.features)});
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
    t.add({std::string(r.key), std::string(r.vendor), std::string(r.product), std::to_string(r.feature),
           whereText(r.local, r.address), accessCell(r.access), r.unusable ? "yes" : "no", daysLeftText(r),
           inWords(r.licence)});
  return t.render(whole);
}

void tableOutput(const Report &r, const WriteSettings &s, const Emit &emit) {
  switch (s.listing) {
    case Listing::keys: emit(keysTable(r.rows.keys, s.whole)); return;
    case Listing::products: emit(productsTable(r.rows.products, s.whole)); return;
    case Listing::features: break;
  }
  emit(featuresTable(r.rows.features, s.whole));
}

}  // namespace kovhasp::tool
