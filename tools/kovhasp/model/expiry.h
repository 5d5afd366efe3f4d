// How near a licence's end is: whole days left against a clock.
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

}  // namespace kovhasp::tool

#endif
