// The library's only heap access.  Every block it returns to the host comes
// from malloc/realloc, so the host (or KovHASPfree*) releases it with free.
//
// The copies of the library that the tests, the fuzz targets and the memory
// benchmark link define KOVHASP_HEAP_HOOKS and supply these three functions
// themselves, to refuse chosen allocations and to count what is live.
#ifndef KOVHASP_COMMON_HEAP_H
#define KOVHASP_COMMON_HEAP_H

#include <cstddef>
#include <cstdlib>

namespace kovhasp {

#ifdef KOVHASP_HEAP_HOOKS
void *heapAlloc(std::size_t size);
void *heapResize(void *block, std::size_t size);  // null on refusal; block stays valid
void heapFree(void *block);
#else
inline void *heapAlloc(std::size_t size) { return std::malloc(size); }
inline void *heapResize(void *block, std::size_t size) { return std::realloc(block, size); }
inline void heapFree(void *block) { std::free(block); }
#endif

// acc += n; false (acc unchanged) when the sum does not fit a size_t.
inline bool addSize(std::size_t &acc, std::size_t n) {
  if (n > static_cast<std::size_t>(-1) - acc) return false;
  acc += n;
  return true;
}

// a * b + c without wrapping; false when it does not fit.
inline bool mulAddSize(std::size_t a, std::size_t b, std::size_t c, std::size_t &out) {
  if (b != 0 && a > (static_cast<std::size_t>(-1) - c) / b) return false;
  out = a * b + c;
  return true;
}

}  // namespace kovhasp

#endif
