#include "test_heap.h"

#include <cstdlib>

#include "common/heap.h"

namespace {
long refused = -1;
long asked = 0;
long liveBlocks = 0;
unsigned long grantedSize = 0;

bool granted() { return asked++ != refused; }
}  // namespace

namespace testheap {
void refuse(long index) {
  refused = index;
  asked = 0;
}
long requests() { return asked; }
long live() { return liveBlocks; }
unsigned long lastSize() { return grantedSize; }
}  // namespace testheap

namespace kovhasp {

void *heapAlloc(std::size_t size) {
  if (!granted()) return nullptr;
  void *p = std::malloc(size);
  if (p) ++liveBlocks;
  grantedSize = size;
  return p;
}

void *heapResize(void *block, std::size_t size) {
  if (!granted()) return nullptr;
  void *p = std::realloc(block, size);
  if (p && !block) ++liveBlocks;
  grantedSize = size;
  return p;
}

void heapFree(void *block) {
  if (block) --liveBlocks;
  std::free(block);
}

}  // namespace kovhasp
