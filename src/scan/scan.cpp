// The scan export and the release exports: a thin layer over the scan core,
// in the exports' own reading rule.
#include "common/heap.h"
#include "core/scan_core.h"

extern "C" {

KOVHASP_API FeatList *KovHASPscandev(int localOnly) {
  kovhasp::core::ScanOptions o;
  o.localOnly = localOnly != 0;
  o.dllReading = true;
  o.licenceTexts = false;
  return kovhasp::core::scan(o).releaseList();
}

KOVHASP_API void KovHASPfreeFeatList(void *block) { kovhasp::heapFree(block); }

#ifndef _WIN32
// The Windows module exports this name for the same function (see the .def).
KOVHASP_API void KovHASPfreeSList(void *block) __attribute__((alias("KovHASPfreeFeatList")));
#endif

}  // extern "C"
