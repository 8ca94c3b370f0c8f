#include "engine/LineEnds.h"

// AVX2 is left out on Windows: GCC there cannot align the stack for its
// registers, should it spill one.
#if defined(__SSE2__) && !defined(_WIN32)
#define KQE_AVX2 1
#endif
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

#if defined(__SSE2__)
std::uint64_t Sse2Bits(const char* bytes) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        const __m128i end = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, nul));
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(end))) << (16 * i);
    }
    return bits;
}

#if KQE_AVX2
// Built for AVX2 on its own, whatever the rest of the program is built for:
// called only where the processor says it has it.
__attribute__((target("avx2"))) std::uint64_t Avx2Bits(const char* bytes) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i nul = _mm256_setzero_si256();
    std::uint64_t bits = 0;
    for (int i = 0; i < 2; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * i));
        const __m256i end = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf)),
                                            _mm256_cmpeq_epi8(v, nul));
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(end))) << (32 * i);
    }
    return bits;
}
#endif
#endif

// Without vectors: a byte at a time. Only the tests ask for it; a run
// without vectors cuts lines another way.
std::uint64_t PlainBits(const char* bytes) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i)
        bits |= static_cast<std::uint64_t>(bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\0') << i;
    return bits;
}

}  // namespace

bool HasLineScan(LineScan scan) {
    switch (scan) {
        case LineScan::kPlain: return true;
#if defined(__SSE2__)
        case LineScan::kSse2: return true;
#endif
#if KQE_AVX2
        case LineScan::kAvx2: return __builtin_cpu_supports("avx2");
#endif
        default: return false;
    }
}

LineScan BestLineScan() {
    static const LineScan best = HasLineScan(LineScan::kAvx2)   ? LineScan::kAvx2
                                 : HasLineScan(LineScan::kSse2) ? LineScan::kSse2
                                                                : LineScan::kPlain;
    return best;
}

std::uint64_t LineEndBits(LineScan scan, const char* bytes) {
#if KQE_AVX2
    if (scan == LineScan::kAvx2) return Avx2Bits(bytes);
#endif
#if defined(__SSE2__)
    if (scan == LineScan::kSse2) return Sse2Bits(bytes);
#endif
    (void)scan;
    return PlainBits(bytes);
}
