// A licence as the tool reads it, and in words.  The library's terms know
// three forms; the service's own text tells the rest, and two of its
// dated wordings are read here too.
#ifndef KOVHASP_TOOL_LICENCE_H
#define KOVHASP_TOOL_LICENCE_H

#include <optional>
#include <string>
#include <string_view>

#include "kovhasp.hpp"
#include "licence/reading.h"

namespace kovhasp::tool {

// The forms and their reading are the library's (src/licence), so the
// tool and the scan module say the same.
using licence::expirationDate;
using licence::Form;
using licence::formName;

struct LicenceReading {
  Form form = Form::other;
  std::optional<int> count;              // executions, or a period's days
  std::optional<Date> start, end;        // as the words give them (not yet checked as dates)
  std::optional<std::string_view> text;  // the service's own words; none when it gave none
};

// The library's terms, and where they say nothing the service's words
// `text` (none: not known).
LicenceReading readLicence(const Licence &terms, std::optional<std::string_view> text);

// Whether the form is one the library reads (perpetual, executions, period).
inline bool knownToLibrary(Form f) { return f == Form::perpetual || f == Form::executions || f == Form::period; }

// The licence in words: "perpetual", "7 executions", "time period of 30
// days, 2026-01-29 15:46 to 2026-02-28 09:05", "expires 2027-01-31 23:59",
// "expired", and other licences in the service's own words ("other" when
// it gave none).
std::string inWords(const LicenceReading &lic);

}  // namespace kovhasp::tool

#endif
