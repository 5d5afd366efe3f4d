// The library's heap hooks for the memory benchmarks: every block comes
// from malloc as in the product, and the bytes the library holds are
// counted, with their peak.
#ifndef KOVHASP_BENCH_HEAP_TRACK_H
#define KOVHASP_BENCH_HEAP_TRACK_H

#include <cstddef>

namespace heaptrack {

std::size_t live();      // bytes the library holds now
std::size_t peak();      // the most it held since resetPeak()
std::size_t lastSize();  // bytes of the last block it allocated or grew
void resetPeak();

}  // namespace heaptrack

#endif
