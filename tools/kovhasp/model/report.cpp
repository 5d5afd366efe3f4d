#include "model/report.h"

#include <ctime>

namespace kovhasp::tool {

namespace {

Outcome outcomeOfScan(const Scan *scan) {
  if (!scan) return Outcome::timeout;
  switch (scan->state) {
    case ScanState::listed: return Outcome::listed;
    case ScanState::empty: return Outcome::empty;
    case ScanState::unreachable: return Outcome::refused;
    case ScanState::failed: break;
  }
  return Outcome::no_memory;
}

}  // namespace

const char *outcomeWord(Outcome o) {
  switch (o) {
    case Outcome::listed: return "listed";
    case Outcome::empty: return "empty";
    case Outcome::refused: return "refused";
    case Outcome::closed: return "closed";
    case Outcome::reset: return "reset";
    case Outcome::http_error: return "http_error";
    case Outcome::stalled: return "stalled";
    case Outcome::timeout: return "timeout";
    case Outcome::too_large: return "too_large";
    case Outcome::no_memory: break;
  }
  return "no_memory";
}

Report makeReport(std::shared_ptr<const Scan> scan, const Query &q, std::optional<std::int64_t> now,
                  double waited) {
  Report r;
  const std::int64_t clock = static_cast<std::int64_t>(std::time(nullptr));
  r.outcome = outcomeOfScan(scan.get());
  r.seconds = scan ? scan->seconds : waited;
  r.now = now.value_or(clock);
  r.readAt = now.value_or(scan ? scan->finishedAt : clock);
  static const FeatureList kNoList;
  r.rows = buildRows(r.outcome == Outcome::listed ? scan->list : kNoList, q, r.now);
  r.scan = std::move(scan);
  return r;
}

std::string whyNothing(const Report &r, double timeout) {
  if (r.up() && r.outcome == Outcome::listed) return std::string();
  return whyNoList(r.outcome == Outcome::timeout ? nullptr : r.scan.get(), timeout);
}

}  // namespace kovhasp::tool
