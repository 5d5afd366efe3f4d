#include "model/report.h"

#include <ctime>

namespace kovhasp::tool {

Report makeReport(std::shared_ptr<const Scan> scan, const Query &q, const Policy &p, std::optional<std::int64_t> now,
                  double waited) {
  Report r;
  const std::int64_t clock = static_cast<std::int64_t>(std::time(nullptr));
  r.outcome = scan ? scan->outcome : Outcome::timeout;
  r.httpStatus = scan ? scan->httpStatus : 0;
  r.seconds = scan ? scan->seconds : waited;
  r.now = now.value_or(clock);
  r.readAt = now.value_or(scan ? scan->finishedAt : clock);
  static const FeatureList kNoList;
  const Scan *const s = scan.get();
  r.rows =
      r.outcome == Outcome::listed
          ? buildRows(s->list, q, r.now,
                      [s](std::size_t i) {
                        return s->hasLicenceText(i) ? std::optional<std::string_view>(s->licenceText(i)) : std::nullopt;
                      })
          : buildRows(kNoList, q, r.now);
  r.policy = p;
  judgeRows(r.rows.features, p);
  r.scan = std::move(scan);
  return r;
}

std::string whyNothing(const Report &r, double timeout) {
  if (r.outcome == Outcome::listed) return std::string();
  // The words are the scanner's, from the outcome and the status alone.
  Scan told;
  told.outcome = r.outcome;
  told.httpStatus = r.httpStatus;
  return whyNoList(&told, timeout);
}

}  // namespace kovhasp::tool
