// The scan entry and the release exports.
#include "common/heap.h"
#include "fetch.h"
#include "scan.h"

namespace kovhasp {

char *fetchFeatTable(int *sizeOut) {
  net::SystemSockets sockets;
  return fetchVia(sockets, sizeOut);
}

}  // namespace kovhasp

extern "C" {

KOVHASP_API FeatList *KovHASPscandev(int localOnly) {
  char *text = kovhasp::fetchFeatTable(nullptr);
  if (!text) return nullptr;
  FeatList *list = kovhasp::parseFeatTable(text, localOnly);
  kovhasp::heapFree(text);
  return list;
}

KOVHASP_API void KovHASPfreeFeatList(void *block) { kovhasp::heapFree(block); }

#ifndef _WIN32
// The Windows module exports this name for the same function (see the .def).
KOVHASP_API void KovHASPfreeSList(void *block) __attribute__((alias("KovHASPfreeFeatList")));
#endif

}  // extern "C"
