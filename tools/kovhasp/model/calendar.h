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

namespace kovhasp::tool {

// Whether d names a real minute of the Gregorian calendar, years 1 to 9999.
bool isCalendarDate(const Date &d);

// "2026-01-29T15:46" (sep 'T') or "2026-01-29 15:46" (sep ' '); none when
// d is no calendar date.
std::optional<std::string> isoDate(const Date &d, char sep);

// Seconds from 1970-01-01 00:00 UTC to d read as UTC; none when d is no
// calendar date.
std::optional<std::int64_t> epochSeconds(const Date &d);

// Unix time of d read in this machine's local time, as the licence manager
// writes its dates (they carry no zone); none when d is no calendar date or
// the system cannot place it.
std::optional<std::int64_t> localSeconds(const Date &d);

// The same, for many dates: remembers the offset of each day that has one
// throughout.  One per thread.
class LocalClock {
 public:
  std::optional<std::int64_t> seconds(const Date &d);

 private:
  std::unordered_map<std::int64_t, std::int64_t> days_;  // day (wall time read as UTC) -> offset
};

// Sets *offset to the zone's offset east of UTC at Unix time `at`; false
// when the system cannot place `at`.
bool instantOffset(std::int64_t at, std::int64_t *offset);

// "YYYY-MM-DDTHH:MM" read in local time, as --now takes it; none for any
// other text or no calendar date.
std::optional<std::int64_t> parseLocalMinute(std::string_view text);

}  // namespace kovhasp::tool

#endif
