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
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The C library asked the processor when the program started, and knows
// which registers the system saves: its record is read without a cpuid.
#if defined(__clang__)
// The header's inline functions are declared _Bool, which clang's C++ does
// not know.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define KOVHASP_LIBC_CPU 1
#endif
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
#undef KOVHASP_QUOTE_KERNEL

// AVX-512 packs the offsets of a block's quotes to the front of one vector
// (VBMI2's byte compress), then widens them sixteen at a time: always 32,
// since the service's pages have about 15 quotes in a block and a
// branch on 16 would go either way; more only in a branch.  (GCC 12
// takes the undefined upper lanes its own intrinsics start from for
// uninitialised variables.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::uint32_t *placesAvx512(
    const char *text, std::size_t first, std::size_t blocks, const char *end, std::uint32_t *out) {
  const char *p = text + 64 * first;
  const __m512i iota =
      _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                      39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m512i base = _mm512_set1_epi32(static_cast<int>(64 * first));
  const __m512i step = _mm512_set1_epi32(64);
  for (std::size_t b = 0; b < blocks; ++b, p += 64, base = _mm512_add_epi32(base, step)) {
    std::uint64_t m;
    if (end - p >= 64) {
      m = blockAvx512(p);
    } else {
      char tail[64] = {};
      if (p < end) std::memcpy(tail, p, static_cast<std::size_t>(end - p));
      m = blockAvx512(tail);
    }
    const __m512i packed = _mm512_maskz_compress_epi8(m, iota);
#if defined(__x86_64__)
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(m));
#else
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u32(static_cast<std::uint32_t>(m)) +
                                                 _mm_popcnt_u32(static_cast<std::uint32_t>(m >> 32)));
#endif
    _mm512_storeu_si512(out, _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed))));
    _mm512_storeu_si512(out + 16, _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 1))));
    if (__builtin_expect(count > 32, 0)) {  // a block with more quotes than two vectors' 32 places
      _mm512_storeu_si512(out + 32, _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 2))));
      _mm512_storeu_si512(out + 48, _mm512_add_epi32(base, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(packed, 3))));
    }
    out += count;
  }
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// XCR0: which register states the operating system saves.
std::uint64_t enabledStates() {
  std::uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo | std::uint64_t{hi} << 32;
}

#endif

}  // namespace

ParseKernel askedParseKernel() {
#if KOVHASP_X86
  // Two cpuid leaves at most: leaf 1, and leaf 7 only where the system
  // saves the AVX state (XSAVE then promises leaf 13, so leaf 7 exists).
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  if (!(d & bit_SSE2)) return ParseKernel::bytes;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return ParseKernel::sse2;
  const bool popcnt = (c & bit_POPCNT) != 0;
  const std::uint64_t states = enabledStates();
  if ((states & 0x6) != 0x6) return ParseKernel::sse2;  // XMM and YMM
  __cpuid_count(7, 0, a, b, c, d);
  // The AVX-512 kernel packs the quotes' offsets with VBMI2 and counts
  // them with popcnt; it also needs the ZMM and mask states saved.
  if ((b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI2) && popcnt && (states & 0xE6) == 0xE6)
    return ParseKernel::avx512;
  if (b & bit_AVX2) return ParseKernel::avx2;
  return ParseKernel::sse2;
#else
  return ParseKernel::bytes;
#endif
}

ParseKernel bestParseKernel() {
#if KOVHASP_LIBC_CPU
  // The AVX-512 kernel packs the quotes' offsets with VBMI2 and counts them
  // with popcnt.
  if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
      CPU_FEATURE_ACTIVE(POPCNT))
    return ParseKernel::avx512;
  if (CPU_FEATURE_ACTIVE(AVX2)) return ParseKernel::avx2;
  return CPU_FEATURE_ACTIVE(SSE2) ? ParseKernel::sse2 : ParseKernel::bytes;
#else
  return askedParseKernel();
#endif
}

ParseKernel parseKernelFor(std::size_t bytes) {
#if !KOVHASP_LIBC_CPU && (defined(__x86_64__) || defined(__SSE2__) || (defined(_WIN32) && defined(__i386__)))
  // The 32-bit DLL's baseline is SSE2, as today's Windows needs.
  if (bytes < kAskBelow) return ParseKernel::sse2;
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
  if (k == ParseKernel::avx2) {
    quotesAvx2(block, end, masks, blocks);
    return;
  }
  quotesSse2(block, end, masks, blocks);
#else
  (void)k;
  std::memset(masks, 0, blocks * sizeof *masks);
  for (std::size_t i = 0; block + i < end && i < 64 * blocks; ++i)
    if (block[i] == '"') masks[i >> 6] |= std::uint64_t{1} << (i & 63);
#endif
}

std::uint32_t *quotePlaces(const char *text, std::size_t first, std::size_t blocks, const char *end,
                           std::uint32_t *out) {
#if KOVHASP_X86
  return placesAvx512(text, first, blocks, end, out);
#else
  for (std::size_t i = 64 * first; i < 64 * (first + blocks) && text + i < end; ++i)
    if (text[i] == '"') *out++ = static_cast<std::uint32_t>(i);
  return out;
#endif
}

}  // namespace kovhasp
