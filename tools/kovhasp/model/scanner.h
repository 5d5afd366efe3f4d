// One scan of the licence manager at a time, with a deadline for each
// caller.  The library's scan cannot be cancelled, so it runs on a worker
// thread: a caller waits for it until its own deadline; callers that come
// while a scan is in flight wait for that one instead of starting another;
// a scan its callers gave up on keeps running, later callers join it, and
// a new scan starts only after it has ended.  Safe to call from any number
// of threads.
#ifndef KOVHASP_TOOL_SCANNER_H
#define KOVHASP_TOOL_SCANNER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/scan_core.h"
#include "kovhasp.hpp"

namespace kovhasp::tool {

// The coarse state the writers read: `outcome` says more.  Every failure
// of a service that accepted the connection reads as empty here.
enum class ScanState {
  listed,       // the list holds the features the licence manager listed
  empty,        // the licence manager accepted the connection but listed no feature
  unreachable,  // nothing accepted a connection on 127.0.0.1:1947
  failed,       // the scan could not run (no thread, no memory)
};

struct Scan {
  FeatureList list;  // null unless listed
  ScanState state = ScanState::failed;
  core::Outcome outcome = core::Outcome::no_memory;  // what became of the exchange
  int httpStatus = 0;                                // the answer's HTTP status; 0 without one or when not HTTP
  double seconds = 0;                                // how long the scan took
  std::int64_t finishedAt = 0;                       // Unix time the scan ended

  // The licence text of record i of `list` exactly as the service wrote
  // it; empty when its object had none (hasLicenceText false).
  std::string_view licenceText(std::size_t i) const { return texts_.licence(static_cast<std::uint32_t>(i)); }
  bool hasLicenceText(std::size_t i) const { return texts_.hasLicence(static_cast<std::uint32_t>(i)); }

  // Takes the outcome, the status, the list and the texts of a core scan.
  void take(core::ScanResult r);

 private:
  core::ScanResult texts_;  // the licence texts; its list has moved to `list`
};

// The scan core's scan of every key with the tool's reading rule: 64 KiB
// reads, the wait budget, `timeoutSeconds` overall (0: none) and the
// default page cap.
Scan scanLicenceManagerWithin(double timeoutSeconds);
// The same without a deadline.
inline Scan scanLicenceManager() { return scanLicenceManagerWithin(0); }
// scanLicenceManagerWithin as a scan function.
std::function<Scan()> licenceManagerScan(double timeoutSeconds);

// Why `scan` gave no list, for a person, from its outcome; (scan null) it
// did not end within `timeout` seconds.  Empty for a listed scan.
std::string whyNoList(const Scan *scan, double timeout);

class Scanner {
 public:
  using Clock = std::chrono::steady_clock;
  using ScanFunction = std::function<Scan()>;

  explicit Scanner(ScanFunction scan = scanLicenceManager);
  // A scan still in flight goes on alone and ends on its own.
  ~Scanner();
  Scanner(const Scanner &) = delete;
  Scanner &operator=(const Scanner &) = delete;

  // The scan in flight, or a new one when none is, once it has ended; null
  // when `deadline` comes first.
  std::shared_ptr<const Scan> scan(Clock::time_point deadline);

  // Whether a scan is in flight (one its callers gave up on included).
  bool busy() const;
  // Waits until no scan is in flight or `deadline` comes; true when none is.
  bool waitIdle(Clock::time_point deadline) const;
  // Scans started so far.
  std::uint64_t started() const;
  // Waits until `n` callers wait in scan() or `deadline` comes; true when
  // they do.  For tests, which must not guess with sleeps.
  bool waitCallers(std::size_t n, Clock::time_point deadline) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kovhasp::tool

#endif
