// SSE2 and AVX2 blocks of the code walk. A block finds its high bytes
// with one compare per vector, the count bytes among them with integer
// arithmetic on the 64-bit mask (count_bytes), and adds the run lengths of
// the counts with a byte mask and a sum of absolute differences. Each block
// needs only whether the one before ended on a count, so the scalar and
// vector work overlap from block to block.
#include "convert/pcx/code_walk_vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXTOOL_WALK_X86 1
#endif

namespace pcxflt::convert {

#if defined(PCXTOOL_WALK_X86)
namespace {

// Advances the walk past a block whose count bytes and inside run
// lengths are known, if the expansion stays below `wanted` after it.
inline bool take_block(CodeWalk& walk, uint64_t counts, uint64_t lengths, uint8_t lastByte,
                       uint64_t wanted) {
    const uint64_t expands = block_expansion(counts, lengths, walk);
    if (walk.decoded + expands >= wanted) return false;
    walk.decoded += expands;
    walk.pendingRun = (counts >> 63) != 0;
    walk.runLength = walk.pendingRun ? (lastByte & 0x3Fu) : 0;
    return true;
}

// 0xFF in each of 16 bytes whose bit is set in `bits`.
__attribute__((target("sse2"))) inline __m128i byte_mask_sse2(uint32_t bits) {
    __m128i x = _mm_cvtsi32_si128(static_cast<int>(bits));
    x = _mm_unpacklo_epi8(x, x);   // b0 b0 b1 b1 ...
    x = _mm_unpacklo_epi16(x, x);  // b0 x4, b1 x4
    x = _mm_unpacklo_epi32(x, x);  // b0 x8, b1 x8
    const __m128i each = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm_cmpeq_epi8(_mm_and_si128(x, each), each);
}

// 0xFF in each of 32 bytes whose bit is set in `bits`.
__attribute__((target("avx2"))) inline __m256i byte_mask_avx2(uint32_t bits) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i x = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), spread);
    const __m256i each = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(x, each), each);
}

}  // namespace

bool walk_has_sse2() {
    return __builtin_cpu_supports("sse2");
}

bool walk_has_avx2() {
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("sse2"))) size_t walk_blocks_sse2(CodeWalk& walk, const uint8_t* codes,
                                                        size_t size, uint64_t wanted) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i low = _mm_set1_epi8(0x3F);
    size_t at = 0;
    for (; size - at >= 64; at += 64) {
        __m128i v[4];
        uint64_t high = 0;
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at + 16 * k));
            const auto bits = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v[k], top), top)));
            high |= uint64_t{bits} << (16 * k);
        }
        const uint64_t counts = count_bytes(high, walk.pendingRun);
        const uint64_t inside = counts & ~(uint64_t{1} << 63);
        __m128i sums = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            const __m128i mask =
                byte_mask_sse2(static_cast<uint32_t>(inside >> (16 * k)) & 0xFFFFu);
            const __m128i lengths = _mm_and_si128(_mm_and_si128(v[k], low), mask);
            sums = _mm_add_epi64(sums, _mm_sad_epu8(lengths, _mm_setzero_si128()));
        }
        const auto lengths = static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                             static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        if (!take_block(walk, counts, lengths, codes[at + 63], wanted)) break;
    }
    return at;
}

__attribute__((target("avx2"))) size_t walk_blocks_avx2(CodeWalk& walk, const uint8_t* codes,
                                                        size_t size, uint64_t wanted) {
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i low = _mm256_set1_epi8(0x3F);
    size_t at = 0;
    for (; size - at >= 64; at += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + at + 32));
        const auto highA = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(a, top), top)));
        const auto highB = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(b, top), top)));
        const uint64_t counts =
            count_bytes(uint64_t{highA} | uint64_t{highB} << 32, walk.pendingRun);
        const uint64_t inside = counts & ~(uint64_t{1} << 63);
        const __m256i lengthsA = _mm256_and_si256(_mm256_and_si256(a, low),
                                                  byte_mask_avx2(static_cast<uint32_t>(inside)));
        const __m256i lengthsB = _mm256_and_si256(
            _mm256_and_si256(b, low), byte_mask_avx2(static_cast<uint32_t>(inside >> 32)));
        const __m256i sums4 = _mm256_add_epi64(_mm256_sad_epu8(lengthsA, _mm256_setzero_si256()),
                                               _mm256_sad_epu8(lengthsB, _mm256_setzero_si256()));
        const __m128i sums2 =
            _mm_add_epi64(_mm256_castsi256_si128(sums4), _mm256_extracti128_si256(sums4, 1));
        const auto lengths = static_cast<uint64_t>(_mm_cvtsi128_si32(sums2)) +
                             static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums2, 8)));
        if (!take_block(walk, counts, lengths, codes[at + 63], wanted)) break;
    }
    return at;
}

#else

bool walk_has_sse2() {
    return false;
}

bool walk_has_avx2() {
    return false;
}

size_t walk_blocks_sse2(CodeWalk&, const uint8_t*, size_t, uint64_t) {
    return 0;
}

size_t walk_blocks_avx2(CodeWalk&, const uint8_t*, size_t, uint64_t) {
    return 0;
}

#endif

}  // namespace pcxflt::convert
