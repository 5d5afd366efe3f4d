// The heap of the library's testable twin: it can refuse a chosen
// allocation and it counts the blocks still live.
#ifndef KOVHASP_TESTS_TEST_HEAP_H
#define KOVHASP_TESTS_TEST_HEAP_H

#include <cstddef>

namespace testheap {

// Forgets every block and counter: refuses nothing, holds nothing.  The
// tests' main calls it before each test.
void reset();
// From now on, refuse the allocation or growth with this index (0 is the
// next one), and only that one; -1 refuses none.  Resets the counters.
void refuse(long index);
// Allocations and growths asked for since the last refuse().
long requests();
// Blocks allocated and not yet freed.
long live();
// Bytes asked for by the last allocation or growth that was granted.
std::size_t lastSize();
// Bytes in the blocks still live, and the most there have been at once
// since the last resetPeak() (or refuse()).
unsigned long long liveBytes();
unsigned long long peakBytes();
void resetPeak();

}  // namespace testheap

#endif
