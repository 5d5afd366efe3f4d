// The scan export and the release exports: a thin layer over the scan core,
// in the exports' own reading rule.
#include "common/heap.h"
#include "core/scan_core.h"

extern "C" {

KOVHASP_API FeatList *KovHASPscandev(int localOnly) {
  // Spelled whole and constant: a default-built copy lands in writable data.
  static constexpr kovhasp::core::ScanOptions kAll{
      false, true, 0, kovhasp::core::kDefaultPageCap, kovhasp::core::kDefaultStallMs, false};
  static constexpr kovhasp::core::ScanOptions kLocal{
      true, true, 0, kovhasp::core::kDefaultPageCap, kovhasp::core::kDefaultStallMs, false};
  return kovhasp::core::scan(localOnly ? kLocal : kAll).releaseList();
}

KOVHASP_API void KovHASPfreeFeatList(void *block) { kovhasp::heapFree(block); }

#ifndef _WIN32
// The Windows module exports this name for the same function (see the .def).
KOVHASP_API void KovHASPfreeSList(void *block) __attribute__((alias("KovHASPfreeFeatList")));
#endif

}  // extern "C"
