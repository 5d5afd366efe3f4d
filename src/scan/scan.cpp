// The scan export and the release exports: a thin layer over the scan core,
// in the exports' own reading rule.
#include "common/heap.h"
#include "core/scan_core.h"

extern "C" {

KOVHASP_API FeatList *KovHASPscandev(int localOnly) {
  // Constant: a default-built copy lands in writable data.
  static constexpr kovhasp::core::ScanOptions kAll = kovhasp::core::exportsScan(false);
  static constexpr kovhasp::core::ScanOptions kLocal = kovhasp::core::exportsScan(true);
  return kovhasp::core::scan(localOnly ? kLocal : kAll).releaseList();
}

KOVHASP_API void KovHASPfreeFeatList(void *block) { kovhasp::heapFree(block); }

#ifndef _WIN32
// The Windows module exports this name for the same function (see the .def).
KOVHASP_API void KovHASPfreeSList(void *block) __attribute__((alias("KovHASPfreeFeatList")));
#endif

}  // extern "C"
