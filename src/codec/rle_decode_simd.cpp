// Vector decoding of run-length code: see rle_scan_simd.h. x86 only, with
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

// Which of eight bytes are count bytes, given which have both top bits set
// (`high`) and whether the byte before the eight was a count byte. A count
// byte's successor is its value whatever it holds, so within a stretch of
// high bytes the count bytes are the first, third, fifth ...
struct CountBytes {
    std::array<std::array<uint8_t, 2>, 256> mask{};
};

constexpr CountBytes make_count_bytes() {
    CountBytes t;
    for (unsigned high = 0; high < 256; ++high) {
        for (unsigned carry = 0; carry < 2; ++carry) {
            bool previous = carry != 0;
            unsigned mask = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                const bool count = ((high >> bit) & 1) != 0 && !previous;
                if (count) mask |= 1u << bit;
                previous = count;
            }
            t.mask[high][carry] = static_cast<uint8_t>(mask);
        }
    }
    return t;
}

constexpr CountBytes kCountBytes = make_count_bytes();

// Shuffles that keep the bytes of an 8-bit mask, packed to the front
// (decoding drops the count bytes 0xC1).
struct PackTable {
    std::array<std::array<uint8_t, 8>, 256> index{};
};

constexpr PackTable make_pack_table() {
    PackTable t;
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((keep >> bit) & 1) t.index[keep][n++] = static_cast<uint8_t>(bit);
        }
        for (; n < 8; ++n) t.index[keep][n] = 0x80;
    }
    return t;
}

constexpr PackTable kPack = make_pack_table();

bool has_ssse3() noexcept {
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

__attribute__((target("ssse3,popcnt"))) SimdDecodeStep decode_ssse3(const uint8_t* in,
                                                                    size_t inLeft, uint8_t* out,
                                                                    size_t outRoom) noexcept {
    SimdDecodeStep step;
    const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i single = _mm_set1_epi8(static_cast<char>(0xC1));
    size_t c = 0;
    size_t p = 0;
    while (inLeft - c >= 16 && outRoom - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, topBits), topBits)));
        const unsigned low8 = kCountBytes.mask[high & 0xFF][0];
        const unsigned high8 = kCountBytes.mask[high >> 8][low8 >> 7];
        const unsigned counts = low8 | high8 << 8;
        const auto singles = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, single)));
        // Codes taken: up to any count byte other than 0xC1, and not a count
        // byte whose value lies beyond the 16 bytes.
        unsigned take = 16;
        const unsigned others = counts & ~singles;
        if (others != 0) take = static_cast<unsigned>(__builtin_ctz(others));
        if ((counts & 0x8000u) != 0 && take == 16) take = 15;
        if (take == 0) break;
        const unsigned keep = ~counts & ((1u << take) - 1);
        const __m128i lo = _mm_shuffle_epi8(
            x, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[keep & 0xFF].data())));
        const __m128i hi = _mm_shuffle_epi8(
            _mm_srli_si128(x, 8),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[keep >> 8].data())));
        const auto nlo = static_cast<size_t>(__builtin_popcount(keep & 0xFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p + nlo), hi);
        p += nlo + static_cast<size_t>(__builtin_popcount(keep >> 8));
        // The last code taken: a literal leaves value 0, a run its byte.
        const bool lastIsValue = take >= 2 && ((counts >> (take - 2)) & 1) != 0;
        step.value = lastIsValue ? in[c + take - 1] : 0;
        c += take;
        if (take < 15) break;  // a longer run comes next
    }
    step.consumed = static_cast<uint32_t>(c);
    step.produced = static_cast<uint32_t>(p);
    return step;
}

}  // namespace

SimdDecodeStep decode_single_codes(const uint8_t* in, size_t inLeft, uint8_t* out,
                                   size_t outRoom) noexcept {
    if (!has_ssse3()) return {};
    return decode_ssse3(in, inLeft, out, outRoom);
}

#else

SimdDecodeStep decode_single_codes(const uint8_t*, size_t, uint8_t*, size_t) noexcept {
    return {};
}

#endif

}  // namespace pcxflt::codec
