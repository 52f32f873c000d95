#include "codec/code_extent.h"

#include <bit>

#include "codec/cpu_features.h"
#include "codec/rle_code.h"
#include "codec/rle_decoder.h"
#include "common/byte_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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
// (`carry` 1); the chunks' places never depend on it, so the loads of one
// chunk need not wait for the one before.
constexpr uint64_t count_bytes(uint64_t highBytes, uint64_t carry) {
    const uint64_t high = highBytes & ~carry;
    const uint64_t starts = high & ~(high << 1);
    // Adding a stretch's start bit clears the whole stretch: what is cleared
    // is the stretches that start at even positions.
    const uint64_t fromEven = high & ~(high + (starts & kEvenBits));
    return (fromEven & kEvenBits) | (high & ~fromEven & kOddBits);
}

// The chunk's output from its count bytes, their number and their counts'
// sum: value bytes follow every count byte but one that ends the chunk, and
// the first byte is one when it belongs to the chunk before.
constexpr ChunkCodes chunk_output(uint64_t counts, int countBytes, uint64_t countSum,
                                  uint64_t carry) {
    const uint64_t endsOnCount = counts >> 63;
    const uint64_t codeBytes = 2 * static_cast<uint64_t>(countBytes) - endsOnCount + carry;
    return {kChunk - codeBytes + countSum, endsOnCount != 0};
}

ChunkCodes chunk_codes(const uint8_t* p, bool startsWithValue) {
    const uint64_t carry = startsWithValue ? 1 : 0;
    const uint64_t counts = count_bytes(high_bytes(p), carry);
    return chunk_output(counts, ones(counts), sum_of_counts(p, counts), carry);
}

// Where a run of whole chunks stopped: at the chunk in which the codes end,
// or where fewer than a chunk's bytes are left.
struct ChunkRun {
    const uint8_t* at;
    uint64_t owed;
    bool carry;  // the chunk at `at` begins with the value byte of a counted run
};

ChunkRun run_chunks(const uint8_t* p, const uint8_t* end, uint64_t owed) {
    bool carry = false;
    while (owed != 0 && end - p >= static_cast<ptrdiff_t>(kChunk)) {
        const ChunkCodes codes = chunk_codes(p, carry);
        if (codes.produced >= owed) break;  // the end lies in this chunk
        owed -= codes.produced;
        carry = codes.endsOnCountByte;
        p += kChunk;
    }
    return {p, owed, carry};
}

#if defined(__x86_64__)
#define PCXFLT_WIDE_CODE_SCAN 1

// The sums of the low six bits of the bytes of `v` whose bits are set in
// `bits`, in four 64-bit lanes: the mask bytes are spread over the bytes
// they stand for with a byte shuffle.
__attribute__((target("avx2,popcnt"))) inline __m256i count_sums_avx2(__m256i v, uint32_t bits) {
    const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    // Byte j of the 32 takes mask byte j / 8.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                            2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i m = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), spread);
    const __m256i mask = _mm256_cmpeq_epi8(_mm256_and_si256(m, select), select);
    const __m256i low6 = _mm256_set1_epi8(static_cast<char>(kCountMask));
    return _mm256_sad_epu8(_mm256_and_si256(_mm256_and_si256(v, low6), mask),
                           _mm256_setzero_si256());
}

// The chunk loop with 32-byte registers, where the processor has AVX2: a
// chunk is two loads.
__attribute__((target("avx2,popcnt"))) ChunkRun run_chunks_avx2(const uint8_t* p,
                                                                const uint8_t* end, uint64_t owed) {
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
    bool carry = false;
    while (owed != 0 && end - p >= static_cast<ptrdiff_t>(kChunk)) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto h0 = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v0, top), top)));
        const auto h1 = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v1, top), top)));
        const uint64_t in = carry ? 1 : 0;
        const uint64_t counts = count_bytes(uint64_t{h0} | uint64_t{h1} << 32, in);
        const __m256i sums =
            _mm256_add_epi64(count_sums_avx2(v0, static_cast<uint32_t>(counts)),
                             count_sums_avx2(v1, static_cast<uint32_t>(counts >> 32)));
        const __m128i pair =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        const auto sum = static_cast<uint64_t>(_mm_cvtsi128_si64(pair) +
                                               _mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
        const ChunkCodes codes = chunk_output(counts, __builtin_popcountll(counts), sum, in);
        if (codes.produced >= owed) break;
        owed -= codes.produced;
        carry = codes.endsOnCountByte;
        p += kChunk;
    }
    return {p, owed, carry};
}

bool has_avx2() {
    const CpuFeatures& cpu = cpu_features();
    return cpu.avx2 && cpu.popcnt;
}

#endif

// A pair's output, of which only what is still owed counts.
void take_run(uint64_t& owed, uint8_t count) {
    owed -= count < owed ? count : owed;
}

}  // namespace

bool code_scan_has_wide_path() {
#if defined(PCXFLT_WIDE_CODE_SCAN)
    return has_avx2();
#else
    return false;
#endif
}

size_t scan_code_extent(CodeExtentScan& scan, std::span<const uint8_t> block) {
    return scan_code_extent(scan, block, code_scan_has_wide_path());
}

size_t scan_code_extent(CodeExtentScan& scan, std::span<const uint8_t> block, bool wide) {
    const auto runChunksWide = [](const uint8_t* from, const uint8_t* to, uint64_t left) {
#if defined(PCXFLT_WIDE_CODE_SCAN)
        return run_chunks_avx2(from, to, left);
#else
        return run_chunks(from, to, left);
#endif
    };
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
    const ChunkRun run = wide ? runChunksWide(p, end, owed) : run_chunks(p, end, owed);
    p = run.at;
    owed = run.owed;
    const bool carry = run.carry;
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
