// Tables that spread the eight pixels of a 1-bit plane byte apart, so that
// planes can be merged into packed pixels with one lookup per plane byte.
#pragma once

#include <array>
#include <cstdint>

namespace pcxflt::codec {

// Entry v has bit 2k+1 set for every bit k set in v: the 8 bits move to the
// odd positions 1, 3, ..., 15. Two planes then merge into 2-bit pixels as
// (BitSpreadTable[p0] >> 1) + BitSpreadTable[p1].
inline constexpr std::array<uint32_t, 256> BitSpreadTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t k = 0; k < 8; ++k) {
            if (v & (1u << k)) table[v] |= 1u << (2 * k + 1);
        }
    }
    return table;
}();

// Entry v has bit 4k set for every bit k set in v: each bit becomes the low
// bit of its own nibble. Read as a big-endian word, pixel 0 (bit 7) lands in
// the high nibble of the first byte, so up to four planes merge into 4-bit
// pixels as N[p0] | N[p1] << 1 | N[p2] << 2 | N[p3] << 3.
inline constexpr std::array<uint32_t, 256> NibbleSpreadTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t k = 0; k < 8; ++k) {
            if (v & (1u << k)) table[v] |= 1u << (4 * k);
        }
    }
    return table;
}();

static_assert(BitSpreadTable[0x01] == 0x0002 && BitSpreadTable[0x03] == 0x000A &&
              BitSpreadTable[0x80] == 0x8000 && BitSpreadTable[0xFF] == 0xAAAA);
static_assert(NibbleSpreadTable[0x80] == 0x10000000 && NibbleSpreadTable[0xFF] == 0x11111111);

}  // namespace pcxflt::codec
