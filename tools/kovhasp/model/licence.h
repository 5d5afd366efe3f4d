// A licence as the tool reads it, and in words.  The library's terms know
// three forms; the service's own text tells the rest, and two of its
// dated wordings are read here too.
#ifndef KOVHASP_TOOL_LICENCE_H
#define KOVHASP_TOOL_LICENCE_H

#include <optional>
#include <string>
#include <string_view>

#include "kovhasp.hpp"

namespace kovhasp::tool {

enum class Form {
  perpetual,  // the library's three forms
  executions,
  period,
  expiration,  // "Expiration Date: Sun Jan 31, 2027 23:59": ends then
  expired,     // "Expired": ended, no date given
  other,       // any other words, shown as the service wrote them
};

struct LicenceReading {
  Form form = Form::other;
  std::optional<int> count;              // executions, or a period's days
  std::optional<Date> start, end;        // as the words give them (not yet checked as dates)
  std::optional<std::string_view> text;  // the service's own words; none when it gave none
};

// The library's terms, and where they say nothing the service's words
// `text` (none: not known).
LicenceReading readLicence(const Licence &terms, std::optional<std::string_view> text);

// "Expiration Date: " then a date as the service writes it ("Sun Jan 31,
// 2027 23:59"): that date; none for any other text.
std::optional<Date> expirationDate(std::string_view text);

// The form as the JSON names it: "perpetual", "executions", "period",
// "expiration", "expired" or "other".
const char *formName(Form form);

// Whether the form is one the library reads (perpetual, executions, period).
inline bool knownToLibrary(Form f) { return f == Form::perpetual || f == Form::executions || f == Form::period; }

// The licence in words: "perpetual", "7 executions", "time period of 30
// days, 2026-01-29 15:46 to 2026-02-28 09:05", "expires 2027-01-31 23:59",
// "expired", and other licences in the service's own words ("other" when
// it gave none).
std::string inWords(const LicenceReading &lic);

}  // namespace kovhasp::tool

#endif
