// Plane split: a portable loop, and SSSE3 shuffles chosen at run time.
#include "codec/plane_split.h"

#include <array>
#include <cstddef>

#include "codec/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXFLT_SIMD_X86 1
#endif

namespace pcxflt::codec {
namespace {

void split_bytewise(const uint8_t* row, uint32_t from, uint32_t width, uint32_t plane,
                    uint8_t* out) {
    const uint8_t* source = row + plane;
    for (uint32_t x = from; x < width; ++x) out[x] = source[3 * static_cast<size_t>(x)];
}

#ifdef PCXFLT_SIMD_X86

// For each plane, three shuffles of the 48 bytes of 16 pixels: the first
// picks the plane's bytes among bytes 0 to 15, the second among 16 to 31,
// the third among 32 to 47; 0x80 leaves a zero, so that the three OR
// together.
using Shuffle = std::array<uint8_t, 16>;
using PlaneShuffles = std::array<Shuffle, 3>;

constexpr std::array<PlaneShuffles, 3> make_shuffles() {
    std::array<PlaneShuffles, 3> t{};
    for (unsigned plane = 0; plane < 3; ++plane) {
        for (unsigned part = 0; part < 3; ++part) {
            for (unsigned k = 0; k < 16; ++k) {
                const unsigned at = 3 * k + plane;
                t[plane][part][k] = at / 16 == part ? static_cast<uint8_t>(at % 16) : uint8_t{0x80};
            }
        }
    }
    return t;
}

constexpr std::array<PlaneShuffles, 3> kShuffles = make_shuffles();

bool has_ssse3() noexcept {
    return cpu_features().ssse3;
}

// Whole groups of 16 pixels; returns the pixels done.
__attribute__((target("ssse3"))) uint32_t split_ssse3(const uint8_t* row, uint32_t width,
                                                      uint32_t plane, uint8_t* out) noexcept {
    const PlaneShuffles& s = kShuffles[plane];
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[0].data()));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[1].data()));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[2].data()));
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const uint8_t* in = row + 3 * static_cast<size_t>(x);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i gathered =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s0), _mm_shuffle_epi8(b, s1)),
                         _mm_shuffle_epi8(c, s2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), gathered);
    }
    return x;
}

#endif

}  // namespace

void split_plane(const uint8_t* row, uint32_t width, uint32_t plane, uint8_t* out) {
    split_plane(row, width, plane, out, plane_split_has_vector_path());
}

void split_plane(const uint8_t* row, uint32_t width, uint32_t plane, uint8_t* out, bool vector) {
    uint32_t done = 0;
#ifdef PCXFLT_SIMD_X86
    if (vector) done = split_ssse3(row, width, plane, out);
#else
    (void)vector;
#endif
    split_bytewise(row, done, width, plane, out);
}

bool plane_split_has_vector_path() noexcept {
#ifdef PCXFLT_SIMD_X86
    return has_ssse3();
#else
    return false;
#endif
}

}  // namespace pcxflt::codec
