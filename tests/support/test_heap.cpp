#include "test_heap.h"

#include <cstdlib>

#include "common/heap.h"

namespace {
long refused = -1;
long asked = 0;
long liveBlocks = 0;
std::size_t grantedSize = 0;

bool granted() { return asked++ != refused; }

// The sizes of the live blocks.  The library holds at most a few blocks at
// once (the response, the working block, the packed list); tests keep a few
// lists besides, so a small table does.
struct Sized {
  void *block;
  std::size_t size;
};
constexpr int kTracked = 256;
Sized sizes[kTracked];
unsigned long long bytesLive = 0;
unsigned long long bytesPeak = 0;

void track(void *block, std::size_t size) {
  for (Sized &s : sizes) {
    if (!s.block) {
      s = {block, size};
      bytesLive += size;
      if (bytesLive > bytesPeak) bytesPeak = bytesLive;
      return;
    }
  }
  std::abort();  // more live blocks than any test holds
}

// The size the block was tracked with (0 for null or an unknown block).
std::size_t untrack(void *block) {
  if (!block) return 0;
  for (Sized &s : sizes) {
    if (s.block == block) {
      const std::size_t size = s.size;
      bytesLive -= size;
      s = {nullptr, 0};
      return size;
    }
  }
  return 0;
}
}  // namespace

namespace testheap {
void reset() {
  for (Sized &s : sizes) s = {nullptr, 0};
  liveBlocks = 0;
  bytesLive = 0;
  grantedSize = 0;
  refuse(-1);
}
void refuse(long index) {
  refused = index;
  asked = 0;
  resetPeak();
}
long requests() { return asked; }
long live() { return liveBlocks; }
std::size_t lastSize() { return grantedSize; }
unsigned long long liveBytes() { return bytesLive; }
unsigned long long peakBytes() { return bytesPeak; }
void resetPeak() { bytesPeak = bytesLive; }
}  // namespace testheap

namespace kovhasp {

void *heapAlloc(std::size_t size) {
  if (!granted()) return nullptr;
  void *p = std::malloc(size);
  if (p) {
    ++liveBlocks;
    track(p, size);
  }
  grantedSize = size;
  return p;
}

void *heapResize(void *block, std::size_t size) {
  if (!granted()) return nullptr;
  // The old block leaves the table before the call: once realloc has
  // moved it, its address means nothing.
  const std::size_t old = untrack(block);
  void *p = std::realloc(block, size);
  if (p && !block) ++liveBlocks;
  if (p) {
    track(p, size);
  } else if (block) {
    track(block, old);  // refused by the C heap: the old block stays
  }
  grantedSize = size;
  return p;
}

void heapFree(void *block) {
  if (block) --liveBlocks;
  untrack(block);
  std::free(block);
}

}  // namespace kovhasp
