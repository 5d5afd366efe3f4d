/*
 * Puts a size header in front of every malloc block, so that resizing and freeing can read back
 * how much to take off the live count. Blocks passed in must therefore come from these hooks.
 * Counts cover the requested bytes, not the headers.
 */
#include "heap_track.h"

#include <cstdlib>
#include <cstring>

#include "common/heap.h"

namespace {

// Each block is preceded by its size, in a header that keeps the block
// aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t gLive = 0, gPeak = 0, gLast = 0;

void *track(void *raw, std::size_t size) {
  std::memcpy(raw, &size, sizeof size);
  gLive += size;
  gLast = size;
  if (gLive > gPeak) gPeak = gLive;
  return static_cast<char *>(raw) + kHeader;
}

std::size_t trackedSize(void *block) {
  std::size_t size;
  std::memcpy(&size, static_cast<char *>(block) - kHeader, sizeof size);
  return size;
}

}  // namespace

namespace kovhasp {

void *heapAlloc(std::size_t size) {
  void *raw = std::malloc(size + kHeader);
  return raw ? track(raw, size) : nullptr;
}

void *heapResize(void *block, std::size_t size) {
  if (!block) return heapAlloc(size);
  // The size is read before realloc, which may release the old block. If realloc fails, the old
  // block and the counts stay as they were.
  const std::size_t old = trackedSize(block);
  void *raw = std::realloc(static_cast<char *>(block) - kHeader, size + kHeader);
  if (!raw) return nullptr;
  gLive -= old;
  return track(raw, size);
}

void heapFree(void *block) {
  if (!block) return;
  gLive -= trackedSize(block);
  std::free(static_cast<char *>(block) - kHeader);
}

}  // namespace kovhasp

namespace heaptrack {

std::size_t live() { return gLive; }
std::size_t peak() { return gPeak; }
std::size_t lastSize() { return gLast; }
void resetPeak() { gPeak = gLive; }

}  // namespace heaptrack
