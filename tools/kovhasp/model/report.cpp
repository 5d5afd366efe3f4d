/*
 * Builds the report of one scan and explains why one lists nothing. makeReport settles the outcome
 * and the time first, as the rows depend on both, then judges the rows, and keeps the scan in the
 * report since the rows point into it.
 */
#include "model/report.h"

#include <ctime>

namespace kovhasp::tool {

Report makeReport(std::shared_ptr<const core::ScanResult> scan, const Query &q, const Policy &p,
                  std::optional<std::int64_t> now, double seconds) {
  Report r;
  r.outcome = scan ? scan->outcome : Outcome::timeout;
  r.httpStatus = scan ? scan->httpStatus : 0;
  r.seconds = seconds;
  r.now = now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  r.readAt = r.now;
  const core::ScanResult *const s = scan.get();
  r.rows = r.outcome == Outcome::listed
               ? buildRows(s->list, q, r.now,
                           [s](std::size_t i) {
                             const auto at = static_cast<std::uint32_t>(i);
                             // None, unlike an empty text, tells readLicence that the words are
                             // not known.
                             return s->hasLicence(at) ? std::optional<std::string_view>(s->licence(at)) : std::nullopt;
                           })
               : buildRows(nullptr, q, r.now);
  r.policy = p;
  judgeRows(r.rows.features, p);
  r.scan = std::move(scan);
  return r;
}

std::string whyNothing(const Report &r, double timeout) {
  if (r.outcome == Outcome::listed) return std::string();
  char words[160];
  std::string why = core::outcomeReason(r.outcome, r.httpStatus, timeout, words, sizeof words);
  if (r.outcome == Outcome::timeout) why += " (--timeout)";
  return why;
}

}  // namespace kovhasp::tool
