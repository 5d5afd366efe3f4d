// The scan core: one exchange with the licence manager on 127.0.0.1:1947,
// its page parsed into a FeatList, and what happened, told apart.  The
// exports read through it with their own reading rule; the kovhasp tool
// and `serve` call it directly with a deadline and a size cap.
//
// Library code: no exceptions, no threads, no writable global data; every
// block comes from the library's heap (src/common/heap.h).
#ifndef KOVHASP_CORE_SCAN_CORE_H
#define KOVHASP_CORE_SCAN_CORE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kovhasp.h"

namespace kovhasp::core {

enum class Outcome {
  listed,      // a whole HTTP 200 page, one or more records
  empty,       // a whole HTTP 200 page that lists no record
  refused,     // nothing accepted the connection
  closed,      // accepted, then closed before a byte of answer
  reset,       // the connection was reset, before or during the page
  truncated,   // a 200 page closed before its end: short of the length its head declared, or inside its head
  http_error,  // an answer that is not HTTP 200 (status kept; 0 when not HTTP at all)
  stalled,     // no byte within the wait budget
  timeout,     // past the caller's overall deadline
  stopped,     // the caller stopped waiting for it (a server shutting down); never the scan's own outcome
  too_large,   // the page passed the size cap
  no_memory,   // the heap refused
};

// The documented one-word reason, as outputs print it: "listed", "empty",
// "refused", "closed", "reset", "truncated", "http_error", "stalled",
// "timeout", "stopped", "too_large", "no_memory".
const char *outcomeWord(Outcome o);

// Why a scan that ended with `o` gave no list, for a person, in one
// sentence without its full stop: with `httpStatus` for http_error and
// `deadlineSeconds` for timeout; "" for listed.  Writes it, cut to fit,
// with its terminating zero into out[0, size) (size > 0); returns out.
char *outcomeReason(Outcome o, int httpStatus, double deadlineSeconds, char *out, std::size_t size);

// Whether the service answered a whole HTTP 200 page (listed or empty).
constexpr bool isUp(Outcome o) { return o == Outcome::listed || o == Outcome::empty; }

// 128 MiB: about 300,000 feature rows of the service's usual few hundred
// bytes.  With geometric growth the answer's buffer peaks near 1.5 times
// the cap, well inside a 32-bit process's 2 GB.
constexpr std::size_t kDefaultPageCap = std::size_t{128} << 20;
// The wait budget: ten seconds without a byte of progress, as the exports'
// ten 1 s waits.
constexpr int kDefaultStallMs = 10000;

// How the fetch reads an answer.  Every caller states its own rule; one
// loop reads by any of them.
enum class Growth {
  exact,      // the buffer grown to the bytes received plus one after each read (reads of at most 512 bytes)
  geometric,  // the buffer doubled ahead of the reads, which go straight into it
};
enum class Waits {
  counted,  // a blocking connect, then waits of 1 s: stallMs / 1000 in a row without progress; no clock
  timed,    // a connect that does not block; stallMs of the clock without progress, and deadlineMs
};

// The tool's rule by default: 64 KiB reads, geometric growth, the wait
// budget of the clock, the default cap, no deadline.
struct ReadPolicy {
  std::size_t chunk = std::size_t{64} << 10;  // most bytes asked of one read
  Growth growth = Growth::geometric;          // also the parser's: its working block grows alike
  Waits waits = Waits::timed;
  int deadlineMs = 0;                     // the whole scan's limit from its start (timed only); 0: none
  std::size_t pageCap = kDefaultPageCap;  // most bytes of answer (head included) read; at most 2 GiB - 2
  int stallMs = kDefaultStallMs;          // most time without progress
};

// What a scan reads and keeps.  Build it by its fields' names.
struct ScanOptions : ReadPolicy {
  bool localOnly = false;  // keep only the records the service marks local
  // A page is read only when it is HTTP 200 and whole by its head's
  // Content-Length (bytes past it ignored), and a list is given only when
  // listed.  false: the records of any answer, whatever its outcome, as the
  // exports have always returned them.
  bool wholePages = true;
  bool licenceTexts = true;  // keep each record's licence text
};

// The exports' rule: 512-byte reads, the buffer grown exactly, ten 1 s
// waits without progress; no deadline, no cap below 2 GiB; the records of
// any answer, without their licence texts.
constexpr ScanOptions exportsScan(bool localOnly) {
  ScanOptions o;
  o.chunk = 512;
  o.growth = Growth::exact;
  o.waits = Waits::counted;
  o.deadlineMs = 0;
  o.pageCap = 0x7FFFFFFE;
  o.stallMs = kDefaultStallMs;
  o.localOnly = localOnly;
  o.wholePages = false;
  o.licenceTexts = false;
  return o;
}

// Each record's licence text, in one heap block: `count` spans, then the
// bytes they point into.
struct LicenceTexts {
  std::uint32_t count;  // the records of the list, in order
  // Followed by `count` Span entries and the text bytes.
};
struct LicenceSpan {
  std::uint32_t at;    // offset of the text from the block's start
  std::uint32_t size;  // its bytes; kNoLicence when the record had no `lic` member
};
constexpr std::uint32_t kNoLicence = 0xFFFFFFFFu;

// A scan's result.  Owns its blocks; moving hands them on.
struct ScanResult {
  Outcome outcome = Outcome::no_memory;
  int httpStatus = 0;                // the status line's code; 0 without an answer or when not HTTP
  std::size_t pageBytes = 0;         // bytes of answer received
  FeatList *list = nullptr;          // the records when listed, else null; the block KovHASPscandev returns
  LicenceTexts *licences = nullptr;  // one per record of `list` (null without texts or list)

  ScanResult() = default;
  ScanResult(ScanResult &&o) noexcept;
  ScanResult &operator=(ScanResult &&o) noexcept;
  ScanResult(const ScanResult &) = delete;
  ScanResult &operator=(const ScanResult &) = delete;
  ~ScanResult();

  // Gives up the list; the caller frees it (free or KovHASPfreeFeatList).
  FeatList *releaseList();
  // Whether record i's object had a `lic` member.
  bool hasLicence(std::uint32_t i) const;
  // Record i's licence text exactly as the service wrote it (between its
  // quotes); empty when it had none.  Valid while the result lives.
  std::string_view licence(std::uint32_t i) const;
};

// Scans the licence manager on 127.0.0.1:1947 through the platform's
// sockets (Winsock on Windows, src/net elsewhere).
ScanResult scan(const ScanOptions &options);

}  // namespace kovhasp::core

#endif
