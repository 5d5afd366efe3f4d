// The few words every output shares: counts, access, where a key is, and
// the days left.
#ifndef KOVHASP_TOOL_WORDS_H
#define KOVHASP_TOOL_WORDS_H

#include <string>
#include <string_view>

#include "model/rows.h"

namespace kovhasp::tool {

// "1 day", "3 days".
std::string plural(long long n, const char *one, const char *many);

// The access words the flags hold ("Loc", "Net", "Disp", in this order)
// one space apart, from a table of every combination (no allocation).
std::string_view accessView(const Access &a);

// "local" or "remote", then the address when there is one.
std::string whereText(bool local, const std::string &address);

// The days left ("12"), "expired", or "-" without an end date.
std::string daysLeftText(const FeatureRow &r);

}  // namespace kovhasp::tool

#endif
