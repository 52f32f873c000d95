// Vector encoding of run-length code: see rle_scan_simd.h. x86 only, with
// SSSE3 (byte shuffles) chosen at run time; elsewhere the function makes
// no progress and the byte-wise code does the work.
#include "codec/cpu_features.h"
#include "codec/rle_encoder.h"
#include "codec/rle_scan_simd.h"

#include <array>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXFLT_SIMD_X86 1
#endif

namespace pcxflt::codec {

#ifdef PCXFLT_SIMD_X86
namespace {

// Shuffles that spread eight bytes out, leaving a gap before each byte of
// the mask for the count byte 0xC1. They take from a register holding the
// eight bytes in lanes 0 to 7 and 0xC1 in lanes 8 to 15: gaps, and the
// lanes past the spread bytes, read lane 8.
constexpr uint8_t kMarkLane = 8;

struct SpreadTable {
    std::array<std::array<uint8_t, 16>, 256> index{};
};

constexpr SpreadTable make_spread_table() {
    SpreadTable t;
    for (unsigned high = 0; high < 256; ++high) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((high >> bit) & 1) t.index[high][n++] = kMarkLane;
            t.index[high][n++] = static_cast<uint8_t>(bit);
        }
        for (unsigned i = n; i < 16; ++i) t.index[high][i] = kMarkLane;
    }
    return t;
}

constexpr SpreadTable kSpread = make_spread_table();

bool has_ssse3() noexcept {
    const CpuFeatures& cpu = cpu_features();
    return cpu.ssse3 && cpu.popcnt;
}

// A run that reaches the block's last byte, from `start` (whose bytes up to
// `known` are known to be v) to its end, found 16 bytes at a time since runs
// on flat content are long, and coded in runs of 63 and a rest. Returns the
// index after the run; `o` advances past its code.
__attribute__((target("ssse3,popcnt"))) inline size_t code_long_run(const uint8_t* source,
                                                                    size_t left, size_t start,
                                                                    size_t known, uint8_t* out,
                                                                    size_t& o) noexcept {
    const uint8_t v = source[start];
    const __m128i same = _mm_set1_epi8(static_cast<char>(v));
    size_t end = known;
    for (;;) {
        if (left - end < 16) {
            while (end < left && source[end] == v) ++end;
            break;
        }
        const auto equal16 = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + end)), same)));
        if (equal16 != 0xFFFFu) {
            end += static_cast<size_t>(std::countr_zero(~equal16));
            break;
        }
        end += 16;
    }
    size_t n = end - start;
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
    return end;
}

// Each step takes the 16 bytes at i: the bytes before the first that equals
// its successor are single codes, spread out by shuffles with a gap for the
// count byte 0xC1 in front of each byte of 0xC0 and above; a run that
// starts and ends inside the block follows as one count byte and its value.
// Both are stored unconditionally and only the lengths depend on the data,
// so that photographs, with a short run about every 16 bytes at random
// places, cost no mispredicted branch for them. Only a run that reaches the
// block's last byte, which may go on, leaves the straight path.
//
// Room: at a step o <= 2 i and left >= i + 17. The two halves' stores end
// before o + 32, the run's pair before o + 34 <= 2 (i + 17): inside the
// 2 * left the caller provides.
__attribute__((target("ssse3,popcnt"))) SimdEncodeStep encode_ssse3(const uint8_t* source,
                                                                    size_t left,
                                                                    uint8_t* out) noexcept {
    const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i marks = _mm_set1_epi8(static_cast<char>(0xC1));
    size_t i = 0;
    size_t o = 0;
    while (left - i >= 17) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 1));
        // Bit j: byte j equals byte j + 1.
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, next)));
        // The first run's start (16: none), and the bit after its last
        // equality: its last byte, 16 when it reaches the next block, 17
        // when there is no run. Adding the lowest set bit carries through
        // the run's bits; the bit set above them is the run's last byte.
        // The sentinel bits keep both counts clear of zero, so that no
        // branch is spent on it.
        const auto take = static_cast<unsigned>(std::countr_zero(equal | 0x10000u));
        const auto last =
            static_cast<unsigned>(std::countr_zero((equal + (equal & (0u - equal))) | 0x20000u));

        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, topBits), topBits)));
        const unsigned marked = high & ((1u << take) - 1);
        const unsigned h0 = marked & 0xFF;
        const unsigned h1 = marked >> 8;
        const __m128i lo = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(x, marks),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.index[h0].data())));
        const __m128i hi = _mm_shuffle_epi8(
            _mm_unpackhi_epi64(x, marks),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.index[h1].data())));
        // Code bytes of the first half past `take` are not part of the code:
        // the lengths leave them out, and the next stores overwrite them.
        const unsigned firstHalf = take < 8 ? take : 8;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), lo);
        const unsigned firstCode = firstHalf + static_cast<unsigned>(std::popcount(h0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + firstCode), hi);
        o += take + static_cast<unsigned>(std::popcount(marked));

        if (last == 16) {
            // The run reaches byte 16 of the block, and perhaps far beyond.
            i = code_long_run(source, left, i + take, i + 17, out, o);
            continue;
        }
        // A run inside the block: bytes take to last, at most 16 of them;
        // or none, and the whole block was single codes. Masks rather than
        // a choice, which the compiler would make a branch.
        const unsigned run = 0u - static_cast<unsigned>(last < 16);
        out[o] = static_cast<uint8_t>(0xC0 + last + 1 - take);
        out[o + 1] = source[i + take];
        o += 2 & run;
        i += 16 - ((15 - last) & run);
    }
    SimdEncodeStep step;
    step.consumed = static_cast<uint32_t>(i);
    step.produced = static_cast<uint32_t>(o);
    return step;
}

}  // namespace

SimdEncodeStep encode_single_codes(const uint8_t* source, size_t left, uint8_t* out) noexcept {
    if (!has_ssse3()) return {};
    return encode_ssse3(source, left, out);
}

bool encoder_has_vector_path() noexcept {
    return has_ssse3();
}

#else

SimdEncodeStep encode_single_codes(const uint8_t*, size_t, uint8_t*) noexcept {
    return {};
}

bool encoder_has_vector_path() noexcept {
    return false;
}

#endif

}  // namespace pcxflt::codec
