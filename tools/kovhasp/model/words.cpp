/*
 * Builds the short texts for counts, access, place and days left from values already computed.
 */
#include "model/words.h"

namespace kovhasp::tool {

std::string plural(long long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string_view accessView(const Access &a) {
  static const char *const kTexts[] = {"", "Loc", "Net", "Loc Net", "Disp", "Loc Disp", "Net Disp", "Loc Net Disp"};
  // Local adds 1, network 2 and display 4, so local with display is 5, "Loc Disp"; the table's
  // order must follow these bits.
  return kTexts[(a.local() ? 1 : 0) | (a.network() ? 2 : 0) | (a.display() ? 4 : 0)];
}

std::string whereText(bool local, const std::string &address) {
  std::string s = local ? "local" : "remote";
  if (!address.empty()) s += " " + address;
  return s;
}

std::string daysLeftText(const FeatureRow &r) {
  if (r.expired.value_or(false)) return "expired";
  return r.daysLeft ? std::to_string(*r.daysLeft) : "-";
}

}  // namespace kovhasp::tool
