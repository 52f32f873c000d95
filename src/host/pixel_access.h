// Pixels of 1, 2, 4 and 8 bits, packed from the most significant bit, as
// PCX plane lines and libpcxhost bitmaps hold them.
#pragma once

#include <cstdint>

namespace pcxflt::host {

inline uint8_t pixel_at(const uint8_t* row, int32_t bits, int32_t x) {
    if (bits == 8) return row[x];
    const auto bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(bits);
    const uint32_t shift = 8 - static_cast<uint32_t>(bits) - bit % 8;
    return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << bits) - 1));
}

// Into a row that starts zeroed.
inline void put_pixel(uint8_t* row, int32_t bits, int32_t x, uint8_t value) {
    if (bits == 8) {
        row[x] = value;
        return;
    }
    const auto bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(bits);
    const uint32_t shift = 8 - static_cast<uint32_t>(bits) - bit % 8;
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | value << shift);
}

}  // namespace pcxflt::host
