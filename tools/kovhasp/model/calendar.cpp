#include "model/calendar.h"

#include <ctime>

namespace kovhasp::tool {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

bool isCalendarDate(const Date &d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59;
}

std::optional<std::string> isoDate(const Date &d, char sep) {
  if (!isCalendarDate(d)) return std::nullopt;
  // A calendar date has exactly these digits; no printf on the way.
  char buf[16] = {};
  auto put = [&](int at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, d.year, 4);
  buf[4] = '-';
  put(5, d.month, 2);
  buf[7] = '-';
  put(8, d.day, 2);
  buf[10] = sep;
  put(11, d.hour, 2);
  buf[13] = ':';
  put(14, d.minute, 2);
  return std::string(buf, 16);
}

std::optional<std::int64_t> epochSeconds(const Date &d) {
  if (!isCalendarDate(d)) return std::nullopt;
  return daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60;
}

namespace {

// d in a year whose zone rules the C library knows, even with a 32-bit
// time_t: a year outside 1971..2037 becomes one in 2010..2037 with the same
// weekdays (a 28-year cycle), whose rules for that day stand in.
Date likeDate(const Date &d) {
  Date like = d;
  if (like.year < 1971 || like.year > 2037) like.year = 2010 + ((like.year - 2010) % 28 + 28) % 28;
  if (like.month == 2 && like.day == 29 && !leapYear(like.year)) like.year -= 4;
  return like;
}

// The zone's offset (seconds east of UTC) for the wall time `wall`, a
// calendar date of 1971..2037 read as UTC.
std::optional<std::int64_t> wallOffset(const Date &d, std::int64_t wall) {
#ifdef _WIN32
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return wall - static_cast<std::int64_t>(t);
#else
  // glibc's mktime looks at /etc/localtime again on every call; localtime_r
  // does not.  The offset at the wall time read as UTC, then at the instant
  // that gives, settles a time next to a change of offset.
  (void)d;
  std::int64_t first = 0, second = 0;
  if (!instantOffset(wall, &first) || !instantOffset(wall - first, &second)) return std::nullopt;
  return second;
#endif
}

}  // namespace

bool instantOffset(std::int64_t at, std::int64_t *offset) {
#ifdef _WIN32
  // msvcrt keeps the results per thread.
  const std::time_t t = static_cast<std::time_t>(at);
  const std::tm *local = std::localtime(&t);
  if (!local) return false;
  const Date l{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, -1};
  const std::optional<std::int64_t> wall = epochSeconds(l);
  if (!wall) return false;
  *offset = *wall - (at - at % 60);
  return true;
#else
  static const bool zoneRead = (tzset(), true);
  (void)zoneRead;
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  *offset = tm.tm_gmtoff;
  return true;
#endif
}

std::optional<std::int64_t> localSeconds(const Date &d) {
  const std::optional<std::int64_t> utc = epochSeconds(d);
  if (!utc) return std::nullopt;
  const Date like = likeDate(d);
  const std::optional<std::int64_t> offset = wallOffset(like, *epochSeconds(like));
  if (!offset) return std::nullopt;
  return *utc - *offset;
}

std::optional<std::int64_t> LocalClock::seconds(const Date &d) {
  const std::optional<std::int64_t> utc = epochSeconds(d);
  if (!utc) return std::nullopt;
  const Date like = likeDate(d);
  const std::int64_t wall = *epochSeconds(like);
  const std::int64_t day = wall / 86400;  // 1971..2037: never negative
  const auto known = days_.find(day);
  if (known != days_.end()) return *utc - known->second;
  const std::optional<std::int64_t> offset = wallOffset(like, wall);
  if (!offset) return std::nullopt;
  // The same offset 14 hours (the widest any zone is from UTC) before the
  // day's first wall minute and after its last: none changes within it.
  std::int64_t before = 0, after = 0;
  if (instantOffset(day * 86400 - 14 * 3600, &before) && instantOffset(day * 86400 + 86400 + 14 * 3600, &after) &&
      before == *offset && after == *offset)
    days_.emplace(day, *offset);
  return *utc - *offset;
}

std::optional<std::int64_t> parseLocalMinute(std::string_view text) {
  // Exactly YYYY-MM-DDTHH:MM, digits where digits go.
  static const char kShape[] = "dddd-dd-ddTdd:dd";
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  Date d;
  d.year = num(0, 4);
  d.month = num(5, 2);
  d.day = num(8, 2);
  d.hour = num(11, 2);
  d.minute = num(14, 2);
  return localSeconds(d);
}

}  // namespace kovhasp::tool
