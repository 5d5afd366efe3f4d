// The scan over any socket calls: the platform's in scan_core.cpp, scripted
// ones in the tests and the fuzz target.
#ifndef KOVHASP_CORE_SCAN_VIA_H
#define KOVHASP_CORE_SCAN_VIA_H

#include "core/fetch.h"
#include "core/scan_core.h"

namespace kovhasp::core {

// Reads a fetched answer into `r` and frees its text: the status line, then
// (for a 200 page, or any page in the exports' rule) its records.
void readPage(Page page, const ScanOptions &options, ScanResult *r);

// The status of an answer whose first line starts "HTTP/d.d ddd" and ends
// or goes on after a space or a line end; 0 for anything else.
int statusOf(const char *text, std::size_t size);

template <class Sockets>
ScanResult scanVia(Sockets &net, const ScanOptions &options) {
  ScanResult r;
  Page page;
  r.outcome = options.dllReading
                  ? fetchExact(net, &page)
                  : fetchBlocks(net, FetchLimits{options.pageCap, options.stallMs, options.deadlineMs}, &page);
  if (r.outcome == Outcome::listed) readPage(page, options, &r);
  return r;
}

}  // namespace kovhasp::core

#endif
