/*
 * Counts the whole days between two Unix times and sorts that count, by two thresholds, into a
 * standing with a printable name.
 */
#include "model/expiry.h"

namespace kovhasp::tool {

namespace {

constexpr std::int64_t kDay = 86400;

}  // namespace

std::int64_t daysLeft(std::int64_t end, std::int64_t now) {
  const std::int64_t left = end - now;
  if (left > 0) return left / kDay;
  // The extra -1 keeps a past end out of day 0: left 0 or -86399 gives -1, and -86400 gives -2.
  return -1 - (-left) / kDay;
}

Nearness nearness(std::optional<std::int64_t> days, const Thresholds &t) {
  if (!days) return Nearness::none;
  if (*days < 0) return Nearness::ended;
  // Critical is tested before warning because its days are also below warningDays; by default 6 is
  // critical, 7 is warning and 30 is distant.
  if (*days < t.criticalDays) return Nearness::critical;
  if (*days < t.warningDays) return Nearness::warning;
  return Nearness::distant;
}

const char *nearnessName(Nearness n) {
  switch (n) {
    case Nearness::ended: return "ended";
    case Nearness::critical: return "critical";
    case Nearness::warning: return "warning";
    case Nearness::distant: return "far";
    case Nearness::none: break;
  }
  return "none";
}

}  // namespace kovhasp::tool
