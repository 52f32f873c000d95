// The 64-byte steps of the code walk (code_walk.h), for x86 processors
// with SSE2 or AVX2; elsewhere they take nothing and are never picked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/pcx/code_walk.h"

namespace pcxflt::convert {

[[nodiscard]] bool walk_has_sse2();
[[nodiscard]] bool walk_has_avx2();

// Take whole blocks of 64 code bytes while the expansion stays below
// `wanted` after them; return the bytes taken, a multiple of 64. The
// rest is left to the finer steps.
size_t walk_blocks_sse2(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted);
size_t walk_blocks_avx2(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted);

// The count bytes among 64 code bytes, from the mask of those with both top
// bits set (bit i for byte i) and whether the byte before the block was a
// count, which makes the first byte its value. Within a stretch of such
// bytes every other one is a count, from the stretch's first; so a byte
// counts when it lies an even distance from where its stretch starts.
constexpr uint64_t count_bytes(uint64_t high, bool pending) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    if (pending) high &= ~uint64_t{1};
    const uint64_t starts = high & ~(high << 1);
    // Adding a stretch's lowest bit carries through the whole stretch and
    // clears it: what is left of `high` are the stretches starting at odd
    // positions.
    const uint64_t evenStretches = high & ~(high + (starts & kEven));
    const uint64_t oddStretches = high & ~evenStretches;
    return (evenStretches & kEven) | (oddStretches & ~kEven);
}

// What one block of 64 bytes expands to, from its count bytes `counts` and
// the sum of the run lengths of those whose value is inside the block.
constexpr uint64_t block_expansion(uint64_t counts, uint64_t insideLengths, const CodeWalk& walk) {
    // Bits set in `counts`, without relying on a popcount instruction.
    uint64_t c = counts - ((counts >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const uint64_t ones = (c * 0x0101010101010101ull) >> 56;
    // Literals are the bytes neither counts nor values; the values are the
    // first byte after a pending count and the byte after each count but
    // the block's last.
    const uint64_t last = counts >> 63;
    const uint64_t pending = walk.pendingRun ? 1 : 0;
    return 64 - 2 * ones + last - pending + insideLengths + (walk.pendingRun ? walk.runLength : 0);
}

}  // namespace pcxflt::convert
