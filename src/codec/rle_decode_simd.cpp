// Vector decoding of run-length code: see rle_scan_simd.h. x86 only, with
// SSSE3 (byte shuffles) chosen at run time; elsewhere the function makes
// no progress and the byte-wise code does the work.
#include "codec/rle_scan_simd.h"

#include <array>

#include "codec/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCXFLT_SIMD_X86 1
#endif

namespace pcxflt::codec {

#ifdef PCXFLT_SIMD_X86
namespace {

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
    const CpuFeatures& cpu = cpu_features();
    return cpu.ssse3 && cpu.popcnt;
}

// Runs of up to this many bytes take one 16-byte store; longer ones (at
// most 63) take four, where the line has room for all four.
constexpr uint32_t kShortRun = 16;
constexpr size_t kLongRunRoom = 64;
// A longer run within this many code bytes of the start marks run-dense
// code.
constexpr size_t kRunDense = 16;

// The count bytes among code bytes that start at a code boundary, given
// which bytes have both top bits set: in each stretch of such bytes the
// first, third, fifth ... count and the others are their values. Stretches
// that start at an even position are found by adding their start bits,
// which clears exactly those stretches.
constexpr uint64_t count_bytes_of(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t starts = high & ~(high << 1);
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    const uint64_t oddStretches = high & ~evenStretches;
    return (evenStretches & kEven) | (oddStretches & ~kEven);
}

static_assert(count_bytes_of(0) == 0);
static_assert(count_bytes_of(0b1) == 0b1);
static_assert(count_bytes_of(0b111) == 0b101);
static_assert(count_bytes_of(0b1110) == 0b1010);
static_assert(count_bytes_of(0b11011) == 0b01001);
static_assert(count_bytes_of(~uint64_t{0}) == 0x5555555555555555ull);

// The bytes of a 16-bit mask as a vector: 0xFF where the bit is set.
__attribute__((target("ssse3"))) __m128i byte_mask_of(unsigned mask) {
    const __m128i spread =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                         _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

__attribute__((target("ssse3"))) unsigned bytes_equal(__m128i x, char v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(v))));
}

// Photographs are coded as literals, 0xC1 pairs for bytes of 0xC0 and
// above, and short runs, most of them of two bytes. Each 16 code bytes are
// taken in one step as long as they hold no run longer than two: a 0xC1
// count byte is dropped, the count byte of a run of two takes its value so
// that the pair gives two bytes, and a run of none (0xC0) gives nothing.
// One shuffle then packs the kept bytes. A step takes all 16 bytes unless
// the last one is a count byte, whose value lies in the next step; keeping
// the step's length free of anything slower than that lets the processor
// run ahead into the next step. Longer runs are stored as they come.
__attribute__((target("ssse3,popcnt"))) SimdDecodeStep decode_ssse3(const uint8_t* in,
                                                                    size_t inLeft, uint8_t* out,
                                                                    size_t outRoom) noexcept {
    SimdDecodeStep step;
    const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
    size_t c = 0;
    size_t p = 0;
    while (inLeft - c >= 17 && outRoom - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, topBits), topBits)));
        const auto counts = static_cast<unsigned>(count_bytes_of(high) & 0xFFFFu);
        const unsigned ones = counts & bytes_equal(x, static_cast<char>(0xC1));
        const unsigned twos = counts & bytes_equal(x, static_cast<char>(0xC2));
        const unsigned nones = counts & bytes_equal(x, static_cast<char>(0xC0));
        const unsigned longer = counts & ~(ones | twos | nones);
        // Codes taken: up to a longer run, and not a count byte in the
        // last place.
        unsigned take = longer != 0 ? static_cast<unsigned>(__builtin_ctz(longer)) : 16;
        if (take == 16) take -= counts >> 15;
        if (take != 0) {
            const unsigned within = (1u << take) - 1;
            // The byte after each byte, for the count bytes of runs of two.
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c + 1));
            const __m128i twoMask = byte_mask_of(twos & within);
            const __m128i fixed =
                _mm_or_si128(_mm_andnot_si128(twoMask, x), _mm_and_si128(twoMask, next));
            const unsigned keep = (~counts | twos) & ~(nones << 1) & within;
            const __m128i lo = _mm_shuffle_epi8(
                fixed,
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[keep & 0xFF].data())));
            const __m128i hi = _mm_shuffle_epi8(
                _mm_srli_si128(fixed, 8),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[keep >> 8].data())));
            const auto nlo = static_cast<size_t>(__builtin_popcount(keep & 0xFF));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + p + nlo), hi);
            p += nlo + static_cast<size_t>(__builtin_popcount(keep >> 8));
            // The last code taken: a literal leaves value 0, a run its byte.
            const bool lastIsValue = take >= 2 && ((counts >> (take - 2)) & 1) != 0;
            step.value = lastIsValue ? in[c + take - 1] : 0;
            c += take;
            if (take >= 15) continue;
        }

        // A longer run at c. Where runs come close together, as in
        // documents, the caller's byte-wise loop stores them for less than a
        // classification per code costs here; between long stretches of
        // one-byte codes, as in photographs, they are stored here: one store
        // of 16 bytes, or four where the line has room for them.
        if (c < kRunDense) break;
        bool placed = true;
        do {
            const uint32_t n = in[c] & 0x3Fu;
            const uint8_t v = in[c + 1];
            const __m128i fill = _mm_set1_epi8(static_cast<char>(v));
            const size_t room = outRoom - p;
            if (n <= kShortRun && room >= 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), fill);
            } else if (room >= kLongRunRoom) {
                for (size_t k = 0; k < kLongRunRoom; k += 16) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p + k), fill);
                }
            } else {
                placed = false;  // may cross the line end: the careful code takes it
                break;
            }
            p += n;
            c += 2;
            step.value = v;
        } while (inLeft - c >= 2 && in[c] > 0xC2);
        if (!placed) break;
    }
    step.consumed = static_cast<uint32_t>(c);
    step.produced = static_cast<uint32_t>(p);
    return step;
}

}  // namespace

SimdDecodeStep decode_codes(const uint8_t* in, size_t inLeft, uint8_t* out,
                            size_t outRoom) noexcept {
    if (!has_ssse3()) return {};
    return decode_ssse3(in, inLeft, out, outRoom);
}

#else

SimdDecodeStep decode_codes(const uint8_t*, size_t, uint8_t*, size_t) noexcept {
    return {};
}

#endif

}  // namespace pcxflt::codec
