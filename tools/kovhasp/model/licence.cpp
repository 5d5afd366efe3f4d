#include "model/licence.h"

#include "model/calendar.h"
#include "model/words.h"

namespace kovhasp::tool {

namespace {

std::string dateWords(const Date &d) { return isoDate(d, ' ').value_or("?"); }

}  // namespace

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
