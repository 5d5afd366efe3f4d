/*
 * Wraps malloc, realloc and free with shared counters: heapAlloc and heapResize both ask granted()
 * first, and heapFree takes a block off the live count.
 */
#include "heap.h"

#include <cstdlib>

#include "common/heap.h"

namespace {
long refused = -1;
long asked = 0;
long liveBlocks = 0;
std::size_t allocSize = 0;

// After refuse(2) the third request fails and later ones succeed; -1 never matches.
bool granted() { return asked++ != refused; }
}  // namespace

namespace fuzzheap {
void refuse(long index) {
  refused = index;
  asked = 0;
}
long requests() { return asked; }
std::size_t lastAllocSize() { return allocSize; }
long live() { return liveBlocks; }
}  // namespace fuzzheap

namespace kovhasp {

void *heapAlloc(std::size_t size) {
  if (!granted()) return nullptr;
  void *p = std::malloc(size);
  if (p) {
    ++liveBlocks;
    allocSize = size;
  }
  return p;
}

void *heapResize(void *block, std::size_t size) {
  if (!granted()) return nullptr;
  void *p = std::realloc(block, size);
  // Only resizing null creates a block.
  if (p && !block) ++liveBlocks;
  return p;
}

void heapFree(void *block) {
  if (block) --liveBlocks;
  std::free(block);
}

}  // namespace kovhasp
