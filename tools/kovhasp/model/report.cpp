#include "model/report.h"

#include <cstdio>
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
  const std::string at = "the licence manager at 127.0.0.1:1947 ";
  switch (r.outcome) {
    case Outcome::listed: return std::string();
    case Outcome::empty: return at + "answered but lists no feature";
    case Outcome::refused: return "nothing listens on 127.0.0.1:1947: is the licence manager running?";
    case Outcome::closed: return at + "closed the connection without answering";
    case Outcome::reset: return at + "reset the connection";
    case Outcome::http_error:
      return r.httpStatus > 0 ? at + "answered HTTP " + std::to_string(r.httpStatus) + ", not its feature table"
                              : at + "answered with something that is not HTTP";
    case Outcome::stalled: return at + "stopped sending for longer than the wait budget";
    case Outcome::timeout: {
      char s[32];
      std::snprintf(s, sizeof s, "%g", timeout);
      return at + "did not answer within " + s + " s (--timeout)";
    }
    case Outcome::too_large: return at + "sent a page past the size cap";
    case Outcome::no_memory: break;
  }
  return "the scan could not run: no memory";
}

}  // namespace kovhasp::tool
