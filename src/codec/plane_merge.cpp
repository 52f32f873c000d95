#include "codec/plane_merge.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "codec/bit_spread_table.h"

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

void merge_triples(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, size_t n,
                   uint8_t* out) {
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
