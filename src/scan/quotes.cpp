// The quote kernels.  Each is compiled for its own instruction set by a
// function attribute, so the rest of the library keeps the baseline of its
// target (i686 or x86-64) and runs anywhere; only bestParseKernel() decides
// that a wider one may run.
#include "quotes.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define KOVHASP_X86 1
#endif

namespace kovhasp {
namespace {

#if KOVHASP_X86

// One block's mask from 64 readable bytes at p.
__attribute__((target("sse2"))) inline std::uint64_t blockSse2(const char *p) {
  const __m128i q = _mm_set1_epi8('"');
  std::uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    m |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)))} << (16 * i);
  }
  return m;
}

__attribute__((target("avx2"))) inline std::uint64_t blockAvx2(const char *p) {
  const __m256i q = _mm256_set1_epi8('"');
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  const std::uint32_t a = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, q)));
  const std::uint32_t b = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, q)));
  return a | std::uint64_t{b} << 32;
}

__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t blockAvx512(const char *p) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('"'));
}

// The blocks that lie wholly before `end` straight from the text, the last
// one from a copy padded with zeros (no quotes).
#define KOVHASP_QUOTE_KERNEL(name, block, isa)                                                                       \
  __attribute__((target(isa))) void name(const char *p, const char *end, std::uint64_t *masks, std::size_t blocks) { \
    std::size_t b = 0;                                                                                               \
    for (; b < blocks && end - p >= 64; ++b, p += 64) masks[b] = block(p);                                           \
    for (; b < blocks; ++b, p += 64) {                                                                               \
      char tail[64] = {};                                                                                            \
      if (p < end) std::memcpy(tail, p, static_cast<std::size_t>(end - p));                                          \
      masks[b] = block(tail);                                                                                        \
    }                                                                                                                \
  }

KOVHASP_QUOTE_KERNEL(quotesSse2, blockSse2, "sse2")
KOVHASP_QUOTE_KERNEL(quotesAvx2, blockAvx2, "avx2")
KOVHASP_QUOTE_KERNEL(quotesAvx512, blockAvx512, "avx512f,avx512bw")
#undef KOVHASP_QUOTE_KERNEL

// XCR0: which register states the operating system saves.
std::uint64_t enabledStates() {
  std::uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo | std::uint64_t{hi} << 32;
}

#endif

}  // namespace

ParseKernel bestParseKernel() {
#if KOVHASP_X86
  // Two cpuid leaves at most: leaf 1, and leaf 7 only where the system
  // saves the AVX state (XSAVE then promises leaf 13, so leaf 7 exists).
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  if (!(d & bit_SSE2)) return ParseKernel::bytes;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return ParseKernel::sse2;
  const std::uint64_t states = enabledStates();
  if ((states & 0x6) != 0x6) return ParseKernel::sse2;  // XMM and YMM
  __cpuid_count(7, 0, a, b, c, d);
  if ((b & bit_AVX512F) && (b & bit_AVX512BW) && (states & 0xE6) == 0xE6) return ParseKernel::avx512;  // and ZMM, k
  if (b & bit_AVX2) return ParseKernel::avx2;
  return ParseKernel::sse2;
#else
  return ParseKernel::bytes;
#endif
}

ParseKernel parseKernelFor(std::size_t bytes) {
#if defined(__x86_64__) || defined(__SSE2__) || (defined(_WIN32) && defined(__i386__))
  // The 32-bit DLL's baseline is SSE2, as today's Windows needs.
  if (bytes < (std::size_t{1} << 20)) return ParseKernel::sse2;
#else
  (void)bytes;
#endif
  return bestParseKernel();
}

const char *parseKernelName(ParseKernel k) {
  switch (k) {
    case ParseKernel::sse2: return "sse2";
    case ParseKernel::avx2: return "avx2";
    case ParseKernel::avx512: return "avx512";
    case ParseKernel::bytes: break;
  }
  return "bytes";
}

void quoteMasks(ParseKernel k, const char *block, const char *end, std::uint64_t *masks, std::size_t blocks) {
#if KOVHASP_X86
  switch (k) {
    case ParseKernel::avx512: quotesAvx512(block, end, masks, blocks); return;
    case ParseKernel::avx2: quotesAvx2(block, end, masks, blocks); return;
    case ParseKernel::sse2:
    case ParseKernel::bytes: break;
  }
  quotesSse2(block, end, masks, blocks);
#else
  (void)k;
  std::memset(masks, 0, blocks * sizeof *masks);
  for (std::size_t i = 0; block + i < end && i < 64 * blocks; ++i)
    if (block[i] == '"') masks[i >> 6] |= std::uint64_t{1} << (i & 63);
#endif
}

}  // namespace kovhasp
