#include "codec/plane_merge.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "codec/bit_spread_table.h"
#include "codec/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXFLT_SIMD_X86 1
#endif

namespace pcxflt::codec {
namespace {

// Each merged group goes out as one 16- or 32-bit store rather than byte by
// byte: that is cheaper, and it keeps compilers from vectorising the lookups
// into emulated gathers, which ran at half the speed of plain scalar code.

// One 16-bit store: the high byte of w first.
inline void store_be16(uint8_t* out, uint16_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap16(w);
    std::memcpy(out, &w, sizeof w);
}

// One 32-bit store: pixel 0 goes to the high nibble of the first byte.
inline void store_be32(uint8_t* out, uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    std::memcpy(out, &w, sizeof w);
}

void merge_two_bit(const uint8_t* p0, const uint8_t* p1, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i, out += 2) {
        const auto w = static_cast<uint16_t>((BitSpreadTable[p0[i]] >> 1) + BitSpreadTable[p1[i]]);
        store_be16(out, w);
    }
}

// Depth 3 is depth 4 with the value-8 bit always clear.
void merge_three_planes(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, size_t n,
                        uint8_t* out) {
    for (size_t i = 0; i < n; ++i, out += 4) {
        store_be32(out, NibbleSpreadTable[p0[i]] | NibbleSpreadTable[p1[i]] << 1 |
                            NibbleSpreadTable[p2[i]] << 2);
    }
}

void merge_four_planes(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                       size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i, out += 4) {
        store_be32(out, NibbleSpreadTable[p0[i]] | NibbleSpreadTable[p1[i]] << 1 |
                            NibbleSpreadTable[p2[i]] << 2 | NibbleSpreadTable[p3[i]] << 3);
    }
}

#ifdef PCXFLT_SIMD_X86
// Sixteen pixels of three planes make 48 bytes: output vector v takes, at
// byte j, byte (16 v + j) / 3 of plane (16 v + j) % 3. kTripleShuffle[v][k]
// picks plane k's bytes for vector v; 0x80 leaves a zero to be or-ed.
struct TripleShuffle {
    std::array<std::array<std::array<uint8_t, 16>, 3>, 3> index{};
};

constexpr TripleShuffle make_triple_shuffle() {
    TripleShuffle t;
    for (unsigned v = 0; v < 3; ++v) {
        for (unsigned k = 0; k < 3; ++k) {
            for (unsigned j = 0; j < 16; ++j) {
                const unsigned at = 16 * v + j;
                t.index[v][k][j] = at % 3 == k ? static_cast<uint8_t>(at / 3) : uint8_t{0x80};
            }
        }
    }
    return t;
}

constexpr TripleShuffle kTripleShuffle = make_triple_shuffle();

__attribute__((target("ssse3"))) inline __m128i mix3(__m128i a, __m128i b, __m128i c, __m128i ma,
                                                     __m128i mb, __m128i mc) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)),
                        _mm_shuffle_epi8(c, mc));
}

// Merges the pixels of whole groups of sixteen; returns how many it took.
__attribute__((target("ssse3"))) size_t merge_triples_ssse3(const uint8_t* p0, const uint8_t* p1,
                                                            const uint8_t* p2, size_t n,
                                                            uint8_t* out) {
    __m128i m[3][3];
    for (unsigned v = 0; v < 3; ++v) {
        for (unsigned k = 0; k < 3; ++k) {
            m[v][k] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(kTripleShuffle.index[v][k].data()));
        }
    }
    size_t i = 0;
    for (; n - i >= 16; i += 16, out += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), mix3(a, b, c, m[0][0], m[0][1], m[0][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         mix3(a, b, c, m[1][0], m[1][1], m[1][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         mix3(a, b, c, m[2][0], m[2][1], m[2][2]));
    }
    return i;
}
#endif

void merge_triples(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, size_t n,
                   uint8_t* out) {
#ifdef PCXFLT_SIMD_X86
    if (cpu_features().ssse3) {
        const size_t done = merge_triples_ssse3(p0, p1, p2, n, out);
        p0 += done;
        p1 += done;
        p2 += done;
        n -= done;
        out += 3 * done;
    }
#endif
    for (size_t i = 0; i < n; ++i, out += 3) {
        out[0] = p0[i];
        out[1] = p1[i];
        out[2] = p2[i];
    }
}

}  // namespace

void MergePlanes(int32_t depth, const uint8_t* planes, int32_t bytesPerLine, int32_t n,
                 uint8_t* merged) {
    // A line shorter than n bytes has no room for the planes the rule reads.
    if (n <= 0 || bytesPerLine < n) return;
    const auto count = static_cast<size_t>(n);
    const auto stride = static_cast<size_t>(bytesPerLine);
    // Offsets inside the caller's plane buffer: they fit, as the buffer does.
    const auto plane = [&](size_t k) { return planes + k * stride; };
    switch (depth) {
        case 2: merge_two_bit(plane(0), plane(1), count, merged); return;
        case 3: merge_three_planes(plane(0), plane(1), plane(2), count, merged); return;
        case 4: merge_four_planes(plane(0), plane(1), plane(2), plane(3), count, merged); return;
        default: merge_triples(plane(0), plane(1), plane(2), count, merged); return;
    }
}

}  // namespace pcxflt::codec
