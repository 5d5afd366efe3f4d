/*
 * Runs a core scan under a deadline in whole milliseconds, at least 1, and starts detached
 * threads, turning a failure to start into false.
 */
#include "model/share.h"

namespace kovhasp::tool {

core::ScanResult scanWithin(double seconds) {
  core::ScanOptions options;
  if (seconds > 0) {
    const double ms = seconds * 1000;
    options.deadlineMs = ms < 2e9 ? (ms < 1 ? 1 : static_cast<int>(ms)) : 2000000000;
  }
  return core::scan(options);
}

bool startDetached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kovhasp::tool
