// The scan core's entry, its result and its words.
#include "core/scan_core.h"

#include <utility>

#include "common/heap.h"
#include "scan/scan.h"

namespace kovhasp::core {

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
    case Outcome::no_memory: return "no_memory";
  }
  return "no_memory";
}

ScanResult::ScanResult(ScanResult &&o) noexcept
    : outcome(o.outcome),
      httpStatus(o.httpStatus),
      pageBytes(o.pageBytes),
      list(std::exchange(o.list, nullptr)),
      licences(std::exchange(o.licences, nullptr)) {}

ScanResult &ScanResult::operator=(ScanResult &&o) noexcept {
  if (this != &o) {
    heapFree(list);
    heapFree(licences);
    outcome = o.outcome;
    httpStatus = o.httpStatus;
    pageBytes = o.pageBytes;
    list = std::exchange(o.list, nullptr);
    licences = std::exchange(o.licences, nullptr);
  }
  return *this;
}

ScanResult::~ScanResult() {
  heapFree(list);
  heapFree(licences);
}

FeatList *ScanResult::releaseList() { return std::exchange(list, nullptr); }

namespace {
const LicenceSpan *spansOf(const LicenceTexts *t) {
  return reinterpret_cast<const LicenceSpan *>(reinterpret_cast<const char *>(t) + sizeof(LicenceTexts));
}
}  // namespace

bool ScanResult::hasLicence(std::uint32_t i) const {
  return licences && i < licences->count && spansOf(licences)[i].size != kNoLicence;
}

std::string_view ScanResult::licence(std::uint32_t i) const {
  if (!hasLicence(i)) return {};
  const LicenceSpan &s = spansOf(licences)[i];
  return {reinterpret_cast<const char *>(licences) + s.at, s.size};
}

// For now the exports' own fetch and parser: listed or refused.
ScanResult scan(const ScanOptions &options) {
  ScanResult r;
  int size = 0;
  char *text = fetchFeatTable(&size);
  if (!text) {
    r.outcome = Outcome::refused;
    return r;
  }
  r.pageBytes = static_cast<std::size_t>(size - 1);
  r.httpStatus = 200;
  r.list = parseFeatTable(text, options.localOnly ? 1 : 0);
  heapFree(text);
  r.outcome = r.list ? Outcome::listed : Outcome::empty;
  return r;
}

}  // namespace kovhasp::core
