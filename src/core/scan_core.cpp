// The scan core's entry, its result and its words.
#include "core/scan_core.h"

#include <utility>

#include <cstring>

#include "common/heap.h"
#include "core/scan_via.h"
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

int statusOf(const char *text, std::size_t size) {
  auto digit = [&](std::size_t i) { return i < size && text[i] >= '0' && text[i] <= '9'; };
  if (size < 12 || std::memcmp(text, "HTTP/", 5) != 0 || !digit(5) || text[6] != '.' || !digit(7) ||
      text[8] != ' ' || !digit(9) || !digit(10) || !digit(11))
    return 0;
  if (size > 12 && text[12] != ' ' && text[12] != '\r' && text[12] != '\n') return 0;
  return (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
}

void readPage(Page page, const ScanOptions &options, ScanResult *r) {
  r->pageBytes = page.size;
  r->httpStatus = statusOf(page.text, page.size);
  // The exports have always read the records of any answer; the core's own
  // callers get records from a 200 page only.
  if (r->httpStatus != 200 && !options.dllReading) {
    heapFree(page.text);
    r->outcome = Outcome::http_error;
    return;
  }
  bool refused = false;
  r->list = parsePage(page.text, options.localOnly ? 1 : 0, !options.dllReading,
                      options.licenceTexts ? &r->licences : nullptr, &refused);
  heapFree(page.text);
  if (r->httpStatus != 200)
    r->outcome = Outcome::http_error;
  else if (refused)
    r->outcome = Outcome::no_memory;
  else
    r->outcome = r->list ? Outcome::listed : Outcome::empty;
  if (r->outcome != Outcome::listed && !options.dllReading) {
    heapFree(r->list);
    heapFree(r->licences);
    r->list = nullptr;
    r->licences = nullptr;
  }
}

ScanResult scan(const ScanOptions &options) {
  net::SystemSockets sockets;
  return scanVia(sockets, options);
}

}  // namespace kovhasp::core
