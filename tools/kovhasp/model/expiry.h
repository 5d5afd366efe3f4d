// How near a licence's end is: days left against a clock, and the warning
// and critical thresholds that check and the inventory page share.
#ifndef KOVHASP_TOOL_EXPIRY_H
#define KOVHASP_TOOL_EXPIRY_H

#include <cstdint>
#include <optional>

namespace kovhasp::tool {

// Whole days from `now` to `end` (Unix seconds): 0 within the last day, and
// negative once the end has come (-1 during the first day after it).
std::int64_t daysLeft(std::int64_t end, std::int64_t now);

// The end has come: daysLeft(end, now) < 0.
inline bool expired(std::int64_t end, std::int64_t now) { return end <= now; }

struct Thresholds {
  int warningDays = 30;  // a licence that ends within this many days warns
  int criticalDays = 7;  // and within this many is critical
};

enum class Nearness {
  none,      // no end date
  distant,   // ends in warningDays or more
  warning,   // ends within warningDays
  critical,  // ends within criticalDays
  ended,     // the end has come
};

// Where a licence with `days` left (none: no end date) stands.
Nearness nearness(std::optional<std::int64_t> days, const Thresholds &t);

// "ended", "critical", "warning", "far" or "none": names for classes and
// messages.
const char *nearnessName(Nearness n);

}  // namespace kovhasp::tool

#endif
