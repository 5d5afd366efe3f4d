// The fuzz targets' heap: malloc, except that one chosen allocation can be
// refused, and the size of every granted allocation is remembered, so a
// target can check that a block was sized exactly.
#ifndef KOVHASP_FUZZ_HEAP_H
#define KOVHASP_FUZZ_HEAP_H

#include <cstddef>

namespace fuzzheap {

// Refuse the allocation or growth with this index from now on (0 is the
// next one); -1 refuses none.  Resets the count of requests.
void refuse(long index);
// Allocations and growths asked for since the last refuse().
long requests();
// Bytes asked for by the last fresh allocation (not growth) that was granted.
std::size_t lastAllocSize();
// Blocks granted and not yet freed.
long live();

}  // namespace fuzzheap

#endif
