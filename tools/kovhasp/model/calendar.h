// The licence manager's dates on the calendar: checked, in ISO 8601, and as
// Unix time read in this machine's zone (its dates carry none).
#ifndef KOVHASP_TOOL_CALENDAR_H
#define KOVHASP_TOOL_CALENDAR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kovhasp.hpp"
#include "licence/reading.h"

namespace kovhasp::tool {

// The calendar's arithmetic and the zone's offsets are the library's
// (src/licence): isCalendarDate, epochSeconds, localSeconds, instantOffset.
using licence::epochSeconds;
using licence::instantOffset;
using licence::isCalendarDate;
using licence::localSeconds;

// "2026-01-29T15:46" (sep 'T') or "2026-01-29 15:46" (sep ' '); none when
// d is no calendar date.
std::optional<std::string> isoDate(const Date &d, char sep);

// The same, for many dates: remembers the offset of each day that has one
// throughout.  One per thread.
class LocalClock {
 public:
  std::optional<std::int64_t> seconds(const Date &d);

 private:
  std::unordered_map<std::int64_t, std::int64_t> days_;  // day (wall time read as UTC) -> offset
};

// "YYYY-MM-DDTHH:MM" read in local time, as --now takes it; none for any
// other text or no calendar date.
std::optional<std::int64_t> parseLocalMinute(std::string_view text);

}  // namespace kovhasp::tool

#endif
