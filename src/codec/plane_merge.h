// Packing a row's separate plane lines into the pixels the host wants.
#pragma once

#include <cstdint>

namespace pcxflt::codec {

// Merges the first n bytes of each plane line into `merged`. Plane k's line
// starts at planes + k * bytesPerLine. The rule follows the depth (bits per
// pixel times planes):
//   2      two 1-bit planes -> 2-bit pixels, 2n bytes;
//   3, 4   three or four 1-bit planes -> 4-bit pixels, 4n bytes;
//   other  planes 0, 1, 2 -> byte triples in plane order, 3n bytes
//          (planes after the third are not used).
// Only those bytes are written (merged_bytes). The caller provides the planes
// the rule reads (2, 3, 4 or 3) and room for the bytes it writes. n <= 0
// writes nothing.
void MergePlanes(int32_t depth, const uint8_t* planes, int32_t bytesPerLine, int32_t n,
                 uint8_t* merged);

// Bytes that MergePlanes writes for n bytes of each plane. Callers pass
// n <= BytesPerLine, so 4 n stays far inside 32 bits.
[[nodiscard]] constexpr int32_t merged_bytes(int32_t depth, int32_t n) {
    switch (depth) {
        case 2: return 2 * n;
        case 3:
        case 4: return 4 * n;
        default: return 3 * n;
    }
}

}  // namespace pcxflt::codec
