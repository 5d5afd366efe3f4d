// A licence as the service means it: the library's terms, and where they
// say nothing the service's own words, two of whose dated wordings are read
// here.  With the calendar that places its dates.  The kovhasp tool and the
// scan module read licences through this alone, so both say the same.
//
// Library code: no allocation, no exceptions, no writable global data.
#ifndef KOVHASP_LICENCE_READING_H
#define KOVHASP_LICENCE_READING_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "kovhasp.hpp"

namespace kovhasp::licence {

enum class Form {
  perpetual,  // the library's three forms
  executions,
  period,
  expiration,  // "Expiration Date: Sun Jan 31, 2027 23:59": ends then
  expired,     // "Expired": ended, no date given
  other,       // any other words, shown as the service wrote them
};

struct Reading {
  Form form = Form::other;
  std::optional<int> count;        // executions, or a period's days
  std::optional<Date> start, end;  // as the words give them (not yet checked as dates)
};

// The library's terms, and where they say nothing the service's words
// `text` (none: not known).
Reading read(const Licence &terms, std::optional<std::string_view> text);

// "Expiration Date: " then a date as the service writes it ("Sun Jan 31,
// 2027 23:59"): that date; none for any other text.
std::optional<Date> expirationDate(std::string_view text);

// The form as outputs name it: "perpetual", "executions", "period",
// "expiration", "expired" or "other".
const char *formName(Form form);

// Whether d names a real minute of the Gregorian calendar, years 1 to 9999.
bool isCalendarDate(const Date &d);

// Seconds from 1970-01-01 00:00 UTC to d read as UTC; none when d is no
// calendar date.
std::optional<std::int64_t> epochSeconds(const Date &d);

// Unix time of d read in this machine's local time, as the licence manager
// writes its dates (they carry no zone); none when d is no calendar date or
// the system cannot place it.
std::optional<std::int64_t> localSeconds(const Date &d);

// d in a year whose zone rules the C library knows, even with a 32-bit
// time_t: a year outside 1971..2037 becomes one in 2010..2037 with the same
// weekdays (a 28-year cycle), whose rules for that day stand in.
Date likeDate(const Date &d);

// The zone's offset (seconds east of UTC) for the wall time `wall`, the
// calendar date `like` of 1971..2037 read as UTC.
std::optional<std::int64_t> wallOffset(const Date &like, std::int64_t wall);

// Sets *offset to the zone's offset east of UTC at Unix time `at`; false
// when the system cannot place `at`.
bool instantOffset(std::int64_t at, std::int64_t *offset);

}  // namespace kovhasp::licence

#endif
