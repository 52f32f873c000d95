#include "codec/code_extent.h"

#include <bit>

#include "codec/rle_code.h"
#include "codec/rle_decoder.h"
#include "common/byte_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pcxflt::codec {
namespace {

using common::load_le64;
using rle_detail::count_byte_marks;

// The fast path takes the codes 64 bytes at a time, one bit per byte.
constexpr size_t kChunk = 64;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kOddBits = ~kEvenBits;

#if defined(__SSE2__)

// Bit i set when byte i of the chunk has both top bits set.
uint64_t high_bytes(const uint8_t* p) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    uint64_t mask = 0;
    for (int lane = 0; lane < 4; ++lane) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
        const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(v, top), top);
        mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(high))} << (16 * lane);
    }
    return mask;
}

// The sum of the low six bits of the chunk's bytes whose bit is set in
// `which`: the 64 bits are spread back to four byte masks (each mask byte
// copied over the eight bytes it stands for), then summed with SAD.
uint32_t sum_of_counts(const uint8_t* p, uint64_t which) {
    const __m128i select = _mm_set_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
                                        static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const __m128i low6 = _mm_set1_epi8(static_cast<char>(kCountMask));
    const __m128i bits = _mm_cvtsi64_si128(static_cast<long long>(which));
    const __m128i pairs = _mm_unpacklo_epi8(bits, bits);    // b0 b0 b1 b1 ... b7 b7
    const __m128i low = _mm_unpacklo_epi16(pairs, pairs);   // b0 x4 .. b3 x4
    const __m128i high = _mm_unpackhi_epi16(pairs, pairs);  // b4 x4 .. b7 x4
    const __m128i spread[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                               _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)};
    __m128i sum = _mm_setzero_si128();
    for (int lane = 0; lane < 4; ++lane) {
        const __m128i bytes = _mm_cmpeq_epi8(_mm_and_si128(spread[lane], select), select);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
        sum = _mm_add_epi64(
            sum, _mm_sad_epu8(_mm_and_si128(_mm_and_si128(v, low6), bytes), _mm_setzero_si128()));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}

#else

uint64_t high_bytes(const uint8_t* p) {
    uint64_t mask = 0;
    for (size_t word = 0; word < kChunk / 8; ++word) {
        // Bit 7 of each count byte, gathered into one bit per byte.
        const uint64_t marks = count_byte_marks(load_le64(p + 8 * word)) >> 7;
        mask |= ((marks * 0x0102040810204080ull) >> 56) << (8 * word);
    }
    return mask;
}

uint32_t sum_of_counts(const uint8_t* p, uint64_t which) {
    uint32_t sum = 0;
    for (; which != 0; which &= which - 1) sum += p[std::countr_zero(which)] & kCountMask;
    return sum;
}

#endif

// Bits set in `x`, without a library call on targets without a population
// count instruction.
int ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// What one chunk of codes produces.
struct ChunkCodes {
    uint64_t produced;     // counting a run in full whose count byte ends the chunk
    bool endsOnCountByte;  // then the next chunk begins with that run's value byte
};

// A byte with both top bits set is a count byte when it stands where a
// code starts, and then the byte after it is its value, whatever it holds.
// A byte below 0xC0 is a literal or a value byte, so a code always starts
// right after one: each stretch of high bytes that follows it pairs up from
// its first byte, count, value, count, value. The count bytes are thus the
// high bytes at even distance from the start of their stretch. The chunk's
// first byte is a value byte when the chunk before ended on a count byte
// (`startsWithValue`); the chunks' places never depend on it, so the loads
// of one chunk need not wait for the one before.
ChunkCodes chunk_codes(const uint8_t* p, bool startsWithValue) {
    const uint64_t carry = startsWithValue ? 1 : 0;
    const uint64_t high = high_bytes(p) & ~carry;
    const uint64_t starts = high & ~(high << 1);
    // Adding a stretch's start bit clears the whole stretch: what is cleared
    // is the stretches that start at even positions.
    const uint64_t fromEven = high & ~(high + (starts & kEvenBits));
    const uint64_t counts = (fromEven & kEvenBits) | (high & ~fromEven & kOddBits);
    // Value bytes: one after every count byte but one that ends the chunk,
    // and the first byte when it belongs to the chunk before.
    const uint64_t endsOnCount = counts >> 63;
    const uint64_t codeBytes = 2 * static_cast<uint64_t>(ones(counts)) - endsOnCount + carry;
    return {kChunk - codeBytes + sum_of_counts(p, counts), endsOnCount != 0};
}

// A pair's output, of which only what is still owed counts.
void take_run(uint64_t& owed, uint8_t count) {
    owed -= count < owed ? count : owed;
}

}  // namespace

size_t scan_code_extent(CodeExtentScan& scan, std::span<const uint8_t> block) {
    const uint8_t* const begin = block.data();
    const uint8_t* const end = begin + block.size();
    const uint8_t* p = begin;
    uint64_t owed = scan.owed;
    bool pending = scan.countPending;
    uint8_t pendingCount = scan.pendingCount;

    // The value byte of a count byte that ended the bytes before.
    const auto takePendingValue = [&] {
        if (!pending || owed == 0 || p == end) return;
        ++p;
        take_run(owed, pendingCount);
        pending = false;
    };
    takePendingValue();

    // Whole chunks while the end of the codes lies beyond them. A chunk
    // that ends on a count byte counts that run in full, so its value byte,
    // the next chunk's first, owes nothing more.
    bool carry = false;
    while (owed != 0 && end - p >= static_cast<ptrdiff_t>(kChunk)) {
        const ChunkCodes codes = chunk_codes(p, carry);
        if (codes.produced >= owed) break;  // the end lies in this chunk
        owed -= codes.produced;
        carry = codes.endsOnCountByte;
        p += kChunk;
    }
    if (carry) {
        pending = true;
        pendingCount = 0;
        takePendingValue();
    }

    // One code at a time for the rest of the block or of the page.
    while (owed != 0 && p < end) {
        const uint8_t b = *p++;
        if (!is_count_byte(b)) {
            --owed;
            continue;
        }
        if (p == end) {
            pending = true;
            pendingCount = b & kCountMask;
            break;
        }
        ++p;
        take_run(owed, b & kCountMask);
    }

    scan.owed = owed;
    scan.countPending = pending;
    scan.pendingCount = pendingCount;
    return static_cast<size_t>(p - begin);
}

}  // namespace pcxflt::codec
