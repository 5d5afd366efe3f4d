// The exports' fetch: the whole response, zero-terminated, in the shape the
// tests and benchmarks drive it.
#ifndef KOVHASP_SCAN_FETCH_H
#define KOVHASP_SCAN_FETCH_H

#include "core/fetch.h"

namespace kovhasp {

// The whole response, zero-terminated, in a heap block the caller frees, or
// null.  *sizeOut (when not null) gets the bytes received plus one.
template <class Sockets>
char *fetchVia(Sockets &net, int *sizeOut) {
  core::Page page;
  static constexpr core::ScanOptions kRule = core::exportsScan(false);
  if (core::fetch(net, kRule, &page) != core::Outcome::listed) return nullptr;
  if (sizeOut) *sizeOut = static_cast<int>(page.size) + 1;
  return page.text;
}

}  // namespace kovhasp

#endif
