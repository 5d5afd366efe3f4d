// The scan module: the scan core's scan, read into one report block with
// each licence as src/licence reads it.
#include "kovscan.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/heap.h"
#include "core/scan_core.h"
#include "kovhasp.hpp"
#include "licence/reading.h"

namespace kovhasp::scanapi {

namespace {

constexpr std::uint32_t kFirstOptionsSize = 20;  // the options of version 1.0
constexpr std::size_t kMostPageCap = (std::size_t{2} << 30) - 2;

constexpr std::size_t alignedUp(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

constexpr core::Outcome kOutcomes[] = {
    core::Outcome::listed,  core::Outcome::empty,     core::Outcome::refused,    core::Outcome::closed,
    core::Outcome::reset,   core::Outcome::truncated, core::Outcome::http_error, core::Outcome::stalled,
    core::Outcome::timeout, core::Outcome::too_large, core::Outcome::no_memory,
};

int codeOf(core::Outcome o) {
  switch (o) {
    case core::Outcome::listed: return KOVSCAN_LISTED;
    case core::Outcome::empty: return KOVSCAN_EMPTY;
    case core::Outcome::refused: return KOVSCAN_REFUSED;
    case core::Outcome::closed: return KOVSCAN_CLOSED;
    case core::Outcome::reset: return KOVSCAN_RESET;
    case core::Outcome::truncated: return KOVSCAN_TRUNCATED;
    case core::Outcome::http_error: return KOVSCAN_HTTP_ERROR;
    case core::Outcome::stalled: return KOVSCAN_STALLED;
    case core::Outcome::timeout: return KOVSCAN_TIMEOUT;
    case core::Outcome::too_large: return KOVSCAN_TOO_LARGE;
    case core::Outcome::stopped:  // a waiting caller's, never a scan's own
    case core::Outcome::no_memory: break;
  }
  return KOVSCAN_NO_MEMORY;
}

int kindOf(licence::Form f) {
  switch (f) {
    case licence::Form::perpetual: return KOVSCAN_PERPETUAL;
    case licence::Form::executions: return KOVSCAN_EXECUTIONS;
    case licence::Form::period: return KOVSCAN_PERIOD;
    case licence::Form::expiration: return KOVSCAN_EXPIRATION;
    case licence::Form::expired: return KOVSCAN_EXPIRED;
    case licence::Form::other: break;
  }
  return KOVSCAN_OTHER;
}

core::ScanOptions coreOptions(const kovscan_options *o) {
  // The tool's reading rule, whole pages, every licence text, with the
  // host's bounds.  Every member given here, by name in their comments:
  // a copy of the defaults would come from writable data on some targets.
  const core::ReadPolicy tool;
  const int deadline = o && o->deadline_ms > 0 ? o->deadline_ms : 0;
  const int stall = o && o->stall_ms > 0 ? o->stall_ms : tool.stallMs;
  const std::size_t cap =
      o && o->page_cap > 0 ? (o->page_cap < kMostPageCap ? o->page_cap : kMostPageCap) : tool.pageCap;
  return core::ScanOptions{
      {/* chunk */ tool.chunk, /* growth */ tool.growth, /* waits */ tool.waits, /* deadlineMs */ deadline,
       /* pageCap */ cap, /* stallMs */ stall},
      /* localOnly */ o && o->local_only != 0,
      /* wholePages */ true,
      /* licenceTexts */ true};
}

// Copies [text, text + n) and a zero byte to `pool` at *at; the offset it
// went to.
std::uint32_t put(char *pool, std::size_t *at, const char *text, std::size_t n) {
  const std::size_t start = *at;
  if (n) std::memcpy(pool + start, text, n);
  pool[start + n] = '\0';
  *at = start + n + 1;
  return static_cast<std::uint32_t>(start);
}

// Sets *out to d when it names a real minute, with its Unix time in
// *seconds when the zone places it; the bits of `has` that say which.
std::uint32_t putDate(const std::optional<Date> &d, kovscan_date *out, std::int64_t *seconds, std::uint32_t dateBit,
                      std::uint32_t secondsBit) {
  if (!d || !licence::isCalendarDate(*d)) return 0;
  out->year = d->year;
  out->month = d->month;
  out->day = d->day;
  out->hour = d->hour;
  out->minute = d->minute;
  out->weekday = d->weekday >= 0 && d->weekday <= 6 ? d->weekday : -1;
  const std::optional<std::int64_t> s = licence::localSeconds(*d);
  if (!s) return dateBit;
  *seconds = *s;
  return dateBit | secondsBit;
}

// The texts of a report's pool, each written once: an open-addressing table
// of (offset, length) over FNV-1a hashes, sized for `records` records of
// four texts.  Without room for the table it writes every text.
class Texts {
 public:
  Texts(char *pool, std::size_t *at, std::uint32_t records) : pool_(pool), at_(at) {
    std::size_t want = 16;
    while (want < 8 * static_cast<std::size_t>(records) + 2) want *= 2;
    std::size_t bytes = 0;
    if (mulAddSize(want, sizeof(Slot), 0, bytes)) slots_ = static_cast<Slot *>(heapAlloc(bytes));
    if (slots_) {
      mask_ = want - 1;
      std::memset(slots_, 0, bytes);
    }
  }
  ~Texts() { heapFree(slots_); }
  Texts(const Texts &) = delete;
  Texts &operator=(const Texts &) = delete;

  // The offset of [text, text + n) in the pool, written there (with a zero
  // after it) unless it already is.
  std::uint32_t put(const char *text, std::uint32_t n) {
    if (!slots_) return kovhasp::scanapi::put(pool_, at_, text, n);
    std::uint32_t h = 2166136261u;
    for (std::uint32_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      Slot &slot = slots_[s];
      if (slot.at == 0) {  // free: the text is new
        const std::uint32_t at = kovhasp::scanapi::put(pool_, at_, text, n);
        slot.at = at + 1;
        slot.size = n;
        return at;
      }
      if (slot.size == n && std::memcmp(pool_ + slot.at - 1, text, n) == 0) return slot.at - 1;
    }
  }

 private:
  struct Slot {
    std::uint32_t at;    // the text's offset + 1; 0: free
    std::uint32_t size;  // its bytes
  };
  char *pool_;
  std::size_t *at_;
  Slot *slots_ = nullptr;
  std::size_t mask_ = 0;
};

// The report of `scan`: the whole block, or null when the heap refused it.
kovscan_report *reportOf(const core::ScanResult &scan) {
  const FeatList *list = scan.outcome == core::Outcome::listed ? scan.list : nullptr;
  const std::uint32_t n = list ? list->count : 0;
  const FeatRecord *records = list ? KovHASPrecords(list) : nullptr;
  // Every text with its zero byte, and one empty text for records without
  // licence words; the block's size checked against wrapping.
  std::size_t textBytes = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    const FeatRecord &r = records[i];
    const std::size_t lic = scan.licence(i).size();
    if (!addSize(textBytes, static_cast<std::size_t>(r.haspidLen)) ||
        !addSize(textBytes, static_cast<std::size_t>(r.venLen)) ||
        !addSize(textBytes, static_cast<std::size_t>(r.prnameLen)) || !addSize(textBytes, lic) ||
        !addSize(textBytes, 4))
      return nullptr;
  }
  if (textBytes > UINT32_MAX) return nullptr;
  const std::size_t recordsAt = alignedUp(sizeof(kovscan_report));
  std::size_t textsAt = 0, total = 0;
  if (!mulAddSize(n, sizeof(kovscan_feature), recordsAt, textsAt) || !mulAddSize(1, textsAt, textBytes, total))
    return nullptr;
  char *block = static_cast<char *>(heapAlloc(total));
  if (!block) return nullptr;
  std::memset(block, 0, textsAt);
  auto *report = reinterpret_cast<kovscan_report *>(block);
  auto *features = reinterpret_cast<kovscan_feature *>(block + recordsAt);
  char *pool = block + textsAt;
  report->size = sizeof(kovscan_report);
  report->outcome = codeOf(scan.outcome);
  report->http_status = scan.httpStatus;
  report->count = n;
  report->record_size = sizeof(kovscan_feature);
  report->page_bytes = scan.pageBytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(scan.pageBytes);
  report->features = features;
  report->texts = pool;

  std::size_t at = 0;
  const std::uint32_t empty = put(pool, &at, "", 0);
  // Each distinct text is written once, and records share its offset: a
  // page names a few keys, vendors, products and licence wordings many
  // times, and a host that decodes each offset once decodes each text once.
  // Without room for the table every text is written (still correct).
  Texts seen(pool, &at, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FeatRecord &r = records[i];
    kovscan_feature &f = features[i];
    f.ndx = r.ndx;
    f.feature = r.fid;
    f.access = r.acc == 0xFFFF ? KOVSCAN_ACCESS_NONE : static_cast<std::uint32_t>(r.acc & 7u);
    f.unusable = r.unusable ? 1 : 0;
    f.local = r.isloc == 0xFF ? -1 : r.isloc ? 1 : 0;
    std::memcpy(f.address, r.ip, 4);
    f.key_len = static_cast<std::uint32_t>(r.haspidLen);
    f.key_at = seen.put(r.haspid, f.key_len);
    f.vendor_len = static_cast<std::uint32_t>(r.venLen);
    f.vendor_at = seen.put(r.ven, f.vendor_len);
    f.product_len = static_cast<std::uint32_t>(r.prnameLen);
    f.product_at = seen.put(r.prname, f.product_len);

    kovscan_licence &l = f.licence;
    std::optional<std::string_view> words;
    if (scan.hasLicence(i)) words = scan.licence(i);
    const licence::Reading read = licence::read(Licence(r.lic), words);
    l.kind = kindOf(read.form);
    l.count = read.count ? *read.count : -1;
    l.has = putDate(read.start, &l.start, &l.start_seconds, KOVSCAN_HAS_START, KOVSCAN_HAS_START_SECONDS) |
            putDate(read.end, &l.end, &l.end_seconds, KOVSCAN_HAS_END, KOVSCAN_HAS_END_SECONDS);
    if (words) {
      l.has |= KOVSCAN_HAS_TEXT;
      l.text_len = static_cast<std::uint32_t>(words->size());
      l.text_at = seen.put(words->data(), l.text_len);
    } else {
      l.text_at = empty;
    }
  }
  report->text_bytes = static_cast<std::uint32_t>(at);
  // Give back what the shared texts saved; the block may move.
  if (void *fitted = heapResize(block, textsAt + at)) {
    block = static_cast<char *>(fitted);
    report = reinterpret_cast<kovscan_report *>(block);
    report->features = reinterpret_cast<kovscan_feature *>(block + recordsAt);
    report->texts = block + textsAt;
  }
  return report;
}

}  // namespace

}  // namespace kovhasp::scanapi

using namespace kovhasp;

extern "C" {

KOVSCAN_API int KOVSCAN_CALL kovscan_scan(const kovscan_options *options, kovscan_report **report) {
  if (!report) return KOVSCAN_INVALID;
  *report = nullptr;
  if (options && options->size < scanapi::kFirstOptionsSize) return KOVSCAN_INVALID;
  const core::ScanResult scan = core::scan(scanapi::coreOptions(options));
  *report = scanapi::reportOf(scan);
  return *report ? (*report)->outcome : KOVSCAN_NO_MEMORY;
}

KOVSCAN_API void KOVSCAN_CALL kovscan_free(kovscan_report *report) { heapFree(report); }

KOVSCAN_API const char *KOVSCAN_CALL kovscan_outcome_word(int outcome) {
  // The core's own words, as the tool prints them.
  for (core::Outcome o : scanapi::kOutcomes)
    if (scanapi::codeOf(o) == outcome) return core::outcomeWord(o);
  return outcome == KOVSCAN_INVALID ? "invalid" : "unknown";
}

KOVSCAN_API const char *KOVSCAN_CALL kovscan_kind_word(int kind) {
  switch (kind) {
    case KOVSCAN_PERPETUAL: return "perpetual";
    case KOVSCAN_EXECUTIONS: return "executions";
    case KOVSCAN_OTHER: return "other";
    case KOVSCAN_PERIOD: return "period";
    case KOVSCAN_EXPIRATION: return "expiration";
    case KOVSCAN_EXPIRED: return "expired";
    default: return "unknown";
  }
}

KOVSCAN_API const char *KOVSCAN_CALL kovscan_version(void) { return KOVSCAN_VERSION_STRING; }

}  // extern "C"
