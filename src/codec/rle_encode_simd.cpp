// Vector encoding of run-length code: see rle_scan_simd.h. x86 only, with
// SSSE3 (byte shuffles) chosen at run time; elsewhere the function makes
// no progress and the byte-wise code does the work.
#include "codec/rle_scan_simd.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXFLT_SIMD_X86 1
#endif

namespace pcxflt::codec {

#ifdef PCXFLT_SIMD_X86
namespace {

// Shuffles that spread eight bytes out, leaving a gap before each byte of
// the mask for the count byte 0xC1 (encoding). Gaps read 0x80 (shuffled
// to zero) and are filled by the second table.
struct SpreadTable {
    std::array<std::array<uint8_t, 16>, 256> index{};
    std::array<std::array<uint8_t, 16>, 256> marks{};
    std::array<uint8_t, 256> size{};
};

constexpr SpreadTable make_spread_table() {
    SpreadTable t;
    for (unsigned high = 0; high < 256; ++high) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((high >> bit) & 1) {
                t.index[high][n] = 0x80;
                t.marks[high][n] = 0xC1;
                ++n;
            }
            t.index[high][n++] = static_cast<uint8_t>(bit);
        }
        for (unsigned i = n; i < 16; ++i) t.index[high][i] = 0x80;
        t.size[high] = static_cast<uint8_t>(n);
    }
    return t;
}

constexpr SpreadTable kSpread = make_spread_table();

bool has_ssse3() noexcept {
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

__attribute__((target("ssse3,popcnt"))) SimdEncodeStep encode_ssse3(const uint8_t* source,
                                                                    size_t left,
                                                                    uint8_t* out) noexcept {
    SimdEncodeStep step;
    const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
    size_t i = 0;
    size_t o = 0;
    while (left - i >= 17) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 1));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, next)));
        const unsigned take = equal == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(equal));
        if (take != 0) {
            const auto high = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, topBits), topBits)));
            const unsigned used = (1u << take) - 1;
            const unsigned h0 = high & used & 0xFF;
            const unsigned h1 = (high & used) >> 8;
            const __m128i lo = _mm_or_si128(
                _mm_shuffle_epi8(
                    x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.index[h0].data()))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.marks[h0].data())));
            const __m128i hi = _mm_or_si128(
                _mm_shuffle_epi8(
                    _mm_srli_si128(x, 8),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.index[h1].data()))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.marks[h1].data())));
            // Bytes of the first half past `take` are not part of the code: the
            // count below leaves them out, and later stores overwrite them.
            const unsigned firstHalf = take < 8 ? take : 8;
            const unsigned n0 = firstHalf + static_cast<unsigned>(__builtin_popcount(h0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), lo);
            if (take > 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + n0), hi);
                o += n0 + (take - 8) + static_cast<unsigned>(__builtin_popcount(h1));
            } else {
                o += n0;
            }
            i += take;
            if (take == 16) continue;
        }
        // A run starts at i: coded here, so that photographs' short runs do
        // not end the loop. Runs of 63 first, then the rest; a rest of one
        // is a single code.
        const uint8_t v = source[i];
        const __m128i same = _mm_set1_epi8(static_cast<char>(v));
        size_t end = i + 2;
        for (;;) {
            if (left - end < 16) {
                while (end < left && source[end] == v) ++end;
                break;
            }
            const auto equal16 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + end)), same)));
            if (equal16 != 0xFFFFu) {
                end += static_cast<size_t>(__builtin_ctz(~equal16));
                break;
            }
            end += 16;
        }
        size_t n = end - i;
        for (; n >= 63; n -= 63) {
            out[o] = 0xFF;
            out[o + 1] = v;
            o += 2;
        }
        if (n == 1 && v < 0xC0) {
            out[o++] = v;
        } else if (n != 0) {
            out[o] = static_cast<uint8_t>(0xC0 + n);
            out[o + 1] = v;
            o += 2;
        }
        i = end;
    }
    step.consumed = static_cast<uint32_t>(i);
    step.produced = static_cast<uint32_t>(o);
    return step;
}

}  // namespace

SimdEncodeStep encode_single_codes(const uint8_t* source, size_t left, uint8_t* out) noexcept {
    if (!has_ssse3()) return {};
    return encode_ssse3(source, left, out);
}

#else

SimdEncodeStep encode_single_codes(const uint8_t*, size_t, uint8_t*) noexcept {
    return {};
}

#endif

}  // namespace pcxflt::codec
