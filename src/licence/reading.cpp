#include "licence/reading.h"

#include <ctime>

namespace kovhasp::licence {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a run of `least` to `most` digits at s's front into *v, moving past it.
bool digits(std::string_view &s, std::size_t least, std::size_t most, int *v) {
  std::size_t n = 0;
  *v = 0;
  while (n < s.size() && n < most && s[n] >= '0' && s[n] <= '9') *v = *v * 10 + (s[n++] - '0');
  if (n < least) return false;
  s.remove_prefix(n);
  return true;
}

// The index of s's three-letter front in `names` (twelve or seven of
// them, three letters each), moving past it; -1 for none.
int named(std::string_view &s, std::string_view names) {
  if (s.size() < 3) return -1;
  for (std::size_t i = 0; i + 3 <= names.size(); i += 3)
    if (std::string_view(s.data(), 3) == std::string_view(names.data() + i, 3)) {
      s.remove_prefix(3);
      return static_cast<int>(i / 3);
    }
  return -1;
}

bool skip(std::string_view &s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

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

std::optional<Date> expirationDate(std::string_view text) {
  constexpr std::string_view kLead = "Expiration Date:";
  std::string_view s = trimmed(text);
  // (No substr: its range check would bring the C++ exception runtime into
  // the library.)
  if (s.size() < kLead.size() || std::string_view(s.data(), kLead.size()) != kLead) return std::nullopt;
  s.remove_prefix(kLead.size());
  s = trimmed(s);
  // "Sun Jan 31, 2027 23:59": the weekday names the day but is not
  // trusted over the date it comes with.
  Date d;
  const int weekday = named(s, "SunMonTueWedThuFriSat");
  const bool spaced = skip(s, ' ');
  const int month = named(s, "JanFebMarAprMayJunJulAugSepOctNovDec");
  if (weekday < 0 || !spaced || month < 0 || !skip(s, ' ') || !digits(s, 1, 2, &d.day) || !skip(s, ',') ||
      !skip(s, ' ') || !digits(s, 4, 4, &d.year) || !skip(s, ' ') || !digits(s, 1, 2, &d.hour) || !skip(s, ':') ||
      !digits(s, 2, 2, &d.minute) || !s.empty())
    return std::nullopt;
  d.month = month + 1;
  d.weekday = weekday;
  if (!isCalendarDate(d)) return std::nullopt;
  return d;
}

Reading read(const Licence &terms, std::optional<std::string_view> text) {
  Reading r;
  switch (terms.kind()) {
    case LicenceKind::perpetual: r.form = Form::perpetual; return r;
    case LicenceKind::executions:
      r.form = Form::executions;
      r.count = terms.count();
      return r;
    case LicenceKind::period:
      r.form = Form::period;
      r.count = terms.count();
      r.start = terms.start();
      r.end = terms.end();
      return r;
    case LicenceKind::other: break;
  }
  r.count = terms.count();  // a period without dates keeps its length
  if (!text) return r;
  if (trimmed(*text) == "Expired") {
    r.form = Form::expired;
  } else if (std::optional<Date> end = expirationDate(*text)) {
    r.form = Form::expiration;
    r.count.reset();
    r.end = end;
  }
  return r;
}

const char *formName(Form form) {
  switch (form) {
    case Form::perpetual: return "perpetual";
    case Form::executions: return "executions";
    case Form::period: return "period";
    case Form::expiration: return "expiration";
    case Form::expired: return "expired";
    case Form::other: break;
  }
  return "other";
}

bool isCalendarDate(const Date &d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59;
}

std::optional<std::int64_t> epochSeconds(const Date &d) {
  if (!isCalendarDate(d)) return std::nullopt;
  return daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60;
}

Date likeDate(const Date &d) {
  Date like = d;
  if (like.year < 1971 || like.year > 2037) like.year = 2010 + ((like.year - 2010) % 28 + 28) % 28;
  if (like.month == 2 && like.day == 29 && !leapYear(like.year)) like.year -= 4;
  return like;
}

std::optional<std::int64_t> wallOffset(const Date &like, std::int64_t wall) {
#ifdef _WIN32
  std::tm tm{};
  tm.tm_year = like.year - 1900;
  tm.tm_mon = like.month - 1;
  tm.tm_mday = like.day;
  tm.tm_hour = like.hour;
  tm.tm_min = like.minute;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return wall - static_cast<std::int64_t>(t);
#else
  // glibc's mktime looks at /etc/localtime again on every call; localtime_r
  // does not.  The offset at the wall time read as UTC, then at the instant
  // that gives, settles a time next to a change of offset.
  (void)like;
  std::int64_t first = 0, second = 0;
  if (!instantOffset(wall, &first) || !instantOffset(wall - first, &second)) return std::nullopt;
  return second;
#endif
}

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
  // glibc reads the zone on the first localtime_r of the process.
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

}  // namespace kovhasp::licence
