// Rows as a host sees them, made from a page's stored plane lines the plain
// way, pixel by pixel: the definitions the module's table-driven merge must
// match. Shared by the whole-call benchmarks and the sample generator of
// bench/compare.
#pragma once

#include <cstdint>
#include <vector>

#include "content.h"

namespace pcxflt::bench {

// Row y of four 1-bit planes as 4-bit pixels: plane k gives bit k of a
// pixel, the leftmost pixel goes to the high nibble.
inline std::vector<uint8_t> nibble_row(const Content& content, int32_t y) {
    std::vector<uint8_t> row(static_cast<size_t>(content.bytesPerLine) * 4, 0);
    const uint8_t* planes[4];
    for (size_t k = 0; k < 4; ++k) planes[k] = content.line(static_cast<size_t>(y) * 4 + k);
    for (int32_t x = 0; x < content.width; ++x) {
        int value = 0;
        for (int k = 0; k < 4; ++k) value |= ((planes[k][x / 8] >> (7 - x % 8)) & 1) << k;
        row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 ? value : value << 4);
    }
    return row;
}

// Row y of three 8-bit planes as byte triples: byte p of a pixel is plane p.
inline std::vector<uint8_t> triple_row(const Content& content, int32_t y) {
    const auto bpl = static_cast<size_t>(content.bytesPerLine);
    std::vector<uint8_t> row(bpl * 3);
    for (size_t p = 0; p < 3; ++p) {
        const uint8_t* line = content.line(static_cast<size_t>(y) * 3 + p);
        for (size_t x = 0; x < bpl; ++x) row[3 * x + p] = line[x];
    }
    return row;
}

}  // namespace pcxflt::bench
