#include "model/calendar.h"

namespace kovhasp::tool {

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

using licence::likeDate;
using licence::wallOffset;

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
