// The double quotes of the page, found 64 bytes (one block) at a time with
// the widest vector instructions the processor has.  Which kernel runs is
// asked of the processor (cpuid) on each scan: the library keeps no state.
#ifndef KOVHASP_SCAN_QUOTES_H
#define KOVHASP_SCAN_QUOTES_H

#include <cstddef>
#include <cstdint>

namespace kovhasp {

// The ways the parser can read the page; each runs wherever the ones
// before it run.  `bytes` is the byte-at-a-time reference and uses no
// quote masks.
enum class ParseKernel : std::uint8_t { bytes, sse2, avx2, avx512 };

// The widest kernel this processor and its operating system run.  Asks
// cpuid twice, which a hypervisor may trap (microseconds each).
ParseKernel bestParseKernel();

// The kernel for a text of `bytes` bytes: SSE2, every x86 target's baseline
// but i386 Linux's, below 1 MiB, where a wider one saves less than asking
// for it costs; the best one above (and on i386 Linux).
ParseKernel parseKernelFor(std::size_t bytes);

// The kernel's name: "bytes", "sse2", "avx2" or "avx512".
const char *parseKernelName(ParseKernel k);

// Sets bit i of masks[b], for b < blocks, when block[64 * b + i] is '"';
// bytes at or past `end` are no quotes.  Reads nothing at or past end.
// `k` is not `bytes`.
void quoteMasks(ParseKernel k, const char *block, const char *end, std::uint64_t *masks, std::size_t blocks);

}  // namespace kovhasp

#endif
