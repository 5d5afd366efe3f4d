// The double quotes of the page, found 64 bytes (one block) at a time with
// the widest vector instructions the processor has.  Which kernel runs is
// asked of the processor (cpuid) on each parse of a large page: the library
// keeps no state.
#ifndef KOVHASP_SCAN_QUOTES_H
#define KOVHASP_SCAN_QUOTES_H

#include <cstddef>
#include <cstdint>

namespace kovhasp {

// The ways the parser can read the page; each runs wherever the ones
// before it run.  `bytes` is the byte-at-a-time reference and uses no
// quote masks; SSE2 and AVX2 give each block's quotes as a mask of bits,
// AVX-512 (with VBMI2) as a list of their offsets.
enum class ParseKernel : std::uint8_t { bytes, sse2, avx2, avx512 };

// The widest kernel this processor and its operating system run.  With
// glibc, from the C library's record of cpuid (no cost); elsewhere as
// askedParseKernel().
ParseKernel bestParseKernel();

// The same, asked of the processor: cpuid twice, which a hypervisor may
// trap (microseconds each), and the registers the system saves.
ParseKernel askedParseKernel();

// Pages shorter than this are read with SSE2 without asking the
// processor: there a wider kernel saves less than asking costs.
constexpr std::size_t kAskBelow = std::size_t{128} << 10;

// The kernel for a text of `bytes` bytes: SSE2, every x86 target's baseline
// but i386 Linux's, below kAskBelow; the best one from there on (and on
// i386 Linux).
ParseKernel parseKernelFor(std::size_t bytes);

// The kernel's name: "bytes", "sse2", "avx2" or "avx512".
const char *parseKernelName(ParseKernel k);

// SSE2 and AVX2 (`k`): sets bit i of masks[b], for b < blocks, when
// block[64 * b + i] is '"'; bytes at or past `end` are no quotes.  Reads
// nothing at or past end.
void quoteMasks(ParseKernel k, const char *block, const char *end, std::uint64_t *masks, std::size_t blocks);

// AVX-512: writes to out, in order, the offset from `text` of each '"' in
// the `blocks` blocks of 64 bytes from block `first` on, and returns the
// end of what it wrote.  Bytes at or past `end` are no quotes, and nothing
// at or past it is read.  Writes past that end too, but never more than 64
// places for each block: out must have room for 64 places a block.
std::uint32_t *quotePlaces(const char *text, std::size_t first, std::size_t blocks, const char *end,
                           std::uint32_t *out);

}  // namespace kovhasp

#endif
