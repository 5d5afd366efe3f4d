// The scan core's entry, its result and its words.
#include "core/scan_core.h"

#include <utility>

#include <cstdint>
#include <cstring>

#include "common/heap.h"
#include "core/scan_via.h"
#include "scan/scan.h"

namespace kovhasp::core {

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
  if (size < 12 || std::memcmp(text, "HTTP/", 5) != 0 || !digit(5) || text[6] != '.' || !digit(7) || text[8] != ' ' ||
      !digit(9) || !digit(10) || !digit(11))
    return 0;
  if (size > 12 && text[12] != ' ' && text[12] != '\r' && text[12] != '\n') return 0;
  return (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Whether [at, end) names `name` (lower case), any case.
bool namedAs(const char *at, const char *end, const char *name) {
  const std::size_t n = std::strlen(name);
  if (static_cast<std::size_t>(end - at) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = at[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Reads a Content-Length value [at, end): one or more equal lengths, comma
// separated, each 1*DIGIT between optional blanks.  Into *length (at most
// SIZE_MAX); false when malformed or when they differ.
bool readLength(const char *at, const char *end, bool seen, std::size_t *length) {
  for (;;) {
    while (at < end && isSpace(*at)) ++at;
    if (at == end || *at < '0' || *at > '9') return false;
    std::size_t v = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
      const std::size_t d = static_cast<std::size_t>(*at - '0');
      v = v > (SIZE_MAX - d) / 10 ? SIZE_MAX : v * 10 + d;
    }
    while (at < end && isSpace(*at)) ++at;
    if (seen && v != *length) return false;
    *length = v;
    seen = true;
    if (at == end) return true;
    if (*at++ != ',') return false;
  }
}

// How an answer's head frames its body.
struct Framing {
  enum Kind {
    toClose,     // no Content-Length (or a Transfer-Encoding): the body runs to the close
    declared,    // one valid Content-Length: `length`
    bad,         // a malformed Content-Length, or two that differ
    unfinished,  // the answer ended inside its head
  } kind = toClose;
  std::size_t bodyAt = 0;  // the body's first byte
  std::size_t length = 0;  // its declared bytes
};

// The head's framing of [text, text + size), read from the line after the
// status line to the first empty line (CRLF or a bare LF).  Reads nothing
// outside the text.
Framing framingOf(const char *text, std::size_t size) {
  Framing f;
  const char *const end = text + size;
  const char *line = static_cast<const char *>(std::memchr(text, '\n', size));
  bool seen = false, malformed = false, coded = false;
  for (;;) {
    if (!line) {
      f.kind = Framing::unfinished;
      return f;
    }
    ++line;
    const char *eol = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (!eol) {
      f.kind = Framing::unfinished;
      return f;
    }
    const char *stop = eol > line && eol[-1] == '\r' ? eol - 1 : eol;
    if (stop == line) {  // the empty line: the body follows it
      f.bodyAt = static_cast<std::size_t>(eol + 1 - text);
      break;
    }
    const char *colon = static_cast<const char *>(std::memchr(line, ':', static_cast<std::size_t>(stop - line)));
    if (colon && namedAs(line, colon, "content-length")) {
      if (readLength(colon + 1, stop, seen, &f.length))
        seen = true;
      else
        malformed = true;
    } else if (colon && namedAs(line, colon, "transfer-encoding")) {
      coded = true;
    }
    line = eol;
  }
  // A transfer coding overrides any length.
  f.kind = coded ? Framing::toClose : malformed ? Framing::bad : seen ? Framing::declared : Framing::toClose;
  return f;
}

}  // namespace

bool framed(Page *page, const ScanOptions &options, ScanResult *r) {
  r->pageBytes = page->size;
  r->httpStatus = statusOf(page->text, page->size);
  if (!options.wholePages) return true;  // the records of any answer
  if (r->httpStatus != 200) {
    r->outcome = Outcome::http_error;
    return false;
  }
  const Framing f = framingOf(page->text, page->size);
  if (f.kind == Framing::bad || f.kind == Framing::unfinished ||
      (f.kind == Framing::declared && page->size - f.bodyAt < f.length)) {
    if (f.kind == Framing::bad) r->httpStatus = 0;
    r->outcome = f.kind == Framing::bad ? Outcome::http_error : Outcome::truncated;
    return false;
  }
  // Bytes past the declared body belong to no page: they are ignored.
  if (f.kind == Framing::declared) {
    page->text[f.bodyAt + f.length] = '\0';
    if (page->length > f.bodyAt + f.length) page->length = f.bodyAt + f.length;
  }
  return true;
}

void parseInto(Page page, const ScanOptions &options, ScanResult *r) {
  bool refused = false;
  r->list = parsePage(page.text, page.length, options.localOnly ? 1 : 0, options.growth == Growth::geometric,
                      options.licenceTexts ? &r->licences : nullptr, &refused);
  if (r->httpStatus != 200)
    r->outcome = Outcome::http_error;
  else if (refused)
    r->outcome = Outcome::no_memory;
  else
    r->outcome = r->list ? Outcome::listed : Outcome::empty;
  if (r->outcome != Outcome::listed && options.wholePages) {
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
