/*
 * Checks licence dates, converts them to ISO text or seconds since 1970, and describes a licence
 * in words. isoDate and epochSeconds first ask isCalendarDate, so the arithmetic behind them sees
 * only real dates, and an impossible one yields no value. inWords shows such a date as "?".
 */
#include "licence.h"

#include <cstdio>

namespace kovhasp::tool {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: April starts at 31, May at 61.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::string plural(int n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string dateWords(const Date &d) { return isoDate(d, ' ').value_or("?"); }

}  // namespace

bool isCalendarDate(const Date &d) {
  // The month is checked before daysInMonth uses it.
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
         d.minute <= 59;
}

std::optional<std::string> isoDate(const Date &d, char sep) {
  if (!isCalendarDate(d)) return std::nullopt;
  char buf[64];  // room for any int, which the compiler cannot rule out
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d", d.year, d.month, d.day, sep, d.hour,
                d.minute);
  return std::string(buf);
}

std::optional<std::int64_t> epochSeconds(const Date &d) {
  if (!isCalendarDate(d)) return std::nullopt;
  // 1970-01-02 01:30 gives 86400 + 3600 + 1800 = 91800.
  return daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60;
}

const char *kindName(LicenceKind kind) {
  switch (kind) {
    case LicenceKind::perpetual: return "perpetual";
    case LicenceKind::executions: return "executions";
    case LicenceKind::period: return "period";
    case LicenceKind::other: break;
  }
  return "other";
}

std::string inWords(const Licence &lic) {
  const std::optional<int> count = lic.count();
  switch (lic.kind()) {
    case LicenceKind::perpetual: return "perpetual";
    case LicenceKind::executions:
      return count ? plural(*count, "execution", "executions") : "executions";
    case LicenceKind::period: {
      // Grows by the parts that are present, for example "time period of 90 days, from 2026-01-29
      // 15:46".
      std::string s = "time period";
      if (count) s += " of " + plural(*count, "day", "days");
      const std::optional<Date> start = lic.start(), end = lic.end();
      if (start && end)
        s += ", " + dateWords(*start) + " to " + dateWords(*end);
      else if (start)
        s += ", from " + dateWords(*start);
      else if (end)
        s += ", until " + dateWords(*end);
      return s;
    }
    case LicenceKind::other: break;
  }
  // A time period without dates keeps its length.
  return count ? "other (time period of " + plural(*count, "day", "days") + ")" : "other";
}

}  // namespace kovhasp::tool
