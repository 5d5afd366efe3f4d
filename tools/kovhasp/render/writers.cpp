#include "render/writers.h"

#include "render/html.h"
#include "render/json.h"
#include "render/prometheus.h"
#include "render/tables.h"

namespace kovhasp::tool {

namespace {

constexpr unsigned kLists = listingBit(Listing::keys) | listingBit(Listing::products) | listingBit(Listing::features);

const Writer kWriters[] = {
    {Format::table, "table", kLists, tableOutput},
    {Format::json, "json", kLists, jsonOutput},
    {Format::prometheus, "prometheus", listingBit(Listing::features), prometheusOutput},
    {Format::html, "html", 0, htmlOutput},
};

}  // namespace

const Writer &writerFor(Format f) {
  for (const Writer &w : kWriters)
    if (w.format == f) return w;
  return kWriters[0];
}

const Writer *writerNamed(std::string_view name, Listing listing) {
  for (const Writer &w : kWriters)
    if (name == w.name && (w.listings & listingBit(listing))) return &w;
  return nullptr;
}

std::string written(const Writer &w, const Report &r, const WriteSettings &s) {
  std::string out;
  w.write(r, s, [&out](std::string_view piece) {
    if (out.empty())
      out = std::string(piece);
    else
      out += piece;
  });
  return out;
}

}  // namespace kovhasp::tool
