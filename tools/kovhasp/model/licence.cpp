#include "model/licence.h"

#include "model/calendar.h"
#include "model/words.h"

namespace kovhasp::tool {

namespace {

std::string dateWords(const Date &d) { return isoDate(d, ' ').value_or("?"); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a run of 1 to `most` digits at s's front into *v, moving past it.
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
    if (s.substr(0, 3) == names.substr(i, 3)) {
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

}  // namespace

std::optional<Date> expirationDate(std::string_view text) {
  constexpr std::string_view kLead = "Expiration Date:";
  std::string_view s = trimmed(text);
  if (s.substr(0, kLead.size()) != kLead) return std::nullopt;
  s = trimmed(s.substr(kLead.size()));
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

LicenceReading readLicence(const Licence &terms, std::optional<std::string_view> text) {
  LicenceReading r;
  r.text = text;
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

std::string inWords(const LicenceReading &lic) {
  const std::optional<int> count = lic.count;
  switch (lic.form) {
    case Form::perpetual: return "perpetual";
    case Form::executions: return count ? plural(*count, "execution", "executions") : "executions";
    case Form::period: {
      std::string s = "time period";
      if (count) s += " of " + plural(*count, "day", "days");
      if (lic.start && lic.end)
        s += ", " + dateWords(*lic.start) + " to " + dateWords(*lic.end);
      else if (lic.start)
        s += ", from " + dateWords(*lic.start);
      else if (lic.end)
        s += ", until " + dateWords(*lic.end);
      return s;
    }
    case Form::expiration: return "expires " + dateWords(*lic.end);
    case Form::expired: return "expired";
    case Form::other: break;
  }
  if (lic.text && !trimmed(*lic.text).empty()) return std::string(*lic.text);
  // A time period without dates keeps its length.
  return count ? "other (time period of " + plural(*count, "day", "days") + ")" : "other";
}

}  // namespace kovhasp::tool
