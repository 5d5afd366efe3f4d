// The scan over any socket calls: the platform's in scan_core.cpp, scripted
// ones in the tests and the fuzz target.
#ifndef KOVHASP_CORE_SCAN_VIA_H
#define KOVHASP_CORE_SCAN_VIA_H

#include "core/fetch.h"
#include "core/scan_core.h"

namespace kovhasp::core {

// The answer's frame: its status into `r`, and whether its records are to
// be read.  With options.wholePages, a page that is not HTTP 200 or not
// whole by its head's Content-Length is not (r's outcome says why), and a
// whole one is cut at its declared end.
bool framed(Page *page, const ScanOptions &options, ScanResult *r);

// Parses the records of a framed answer into `r`, with its outcome.
void parseInto(Page page, const ScanOptions &options, ScanResult *r);

// The status of an answer whose first line starts "HTTP/d.d ddd" and ends
// or goes on after a space or a line end; 0 for anything else.
int statusOf(const char *text, std::size_t size);

// The fetch, the frame, the records: each step in the rule of `options`.
template <class Sockets>
ScanResult scanVia(Sockets &net, const ScanOptions &options) {
  ScanResult r;
  Page page;
  r.outcome = fetch(net, options, &page);
  if (r.outcome != Outcome::listed) return r;
  if (framed(&page, options, &r)) parseInto(page, options, &r);
  heapFree(page.text);
  return r;
}

}  // namespace kovhasp::core

#endif
