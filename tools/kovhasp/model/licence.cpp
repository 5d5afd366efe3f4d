/*
 * Takes the library's reading of a licence and puts it in words. readLicence copies the fields and
 * keeps the service's text as a view, so that text must outlive the reading; inWords picks the
 * wording by form and falls back on the text for a form it has no words for.
 */
#include "model/licence.h"

#include "model/calendar.h"
#include "model/words.h"

namespace kovhasp::tool {

namespace {

// A date the words gave may be no calendar date; it then shows as ? and the rest of the wording
// stays.
std::string dateWords(const Date &d) { return isoDate(d, ' ').value_or("?"); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

LicenceReading readLicence(const Licence &terms, std::optional<std::string_view> text) {
  const licence::Reading read = licence::read(terms, text);
  LicenceReading r;
  r.form = read.form;
  r.count = read.count;
  r.start = read.start;
  r.end = read.end;
  r.text = text;
  return r;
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
  // Text of spaces and tabs alone counts as none; other text is given back untrimmed.
  if (lic.text && !trimmed(*lic.text).empty()) return std::string(*lic.text);
  // A time period without dates keeps its length.
  return count ? "other (time period of " + plural(*count, "day", "days") + ")" : "other";
}

}  // namespace kovhasp::tool
