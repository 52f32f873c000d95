// Packing palette indices MSB first, whole bytes at a time.
#include "convert/raster/pixel_pack.h"

#include <cstring>

namespace pcxflt::convert {

// Converts between rows of one byte per pixel and rows packed at 1, 2, 4 or 8 bits, keeping
// nothing between calls. Eight-bit rows are a plain copy; other depths go through the packed bytes
// one at a time, the first pixel in the top bits. Row sizes round up: 10 pixels at 1 bit take (10
// + 7) / 8 = 2 bytes.
size_t packed_row_bytes(int32_t width, int depth) {
    return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
}

void unpack_indices(const uint8_t* packed, int depth, int32_t width, uint8_t* indices) {
    const auto n = static_cast<size_t>(width);
    if (depth == 8) {
        std::memcpy(indices, packed, n);
        return;
    }
    const auto perByte = static_cast<size_t>(8 / depth);
    const auto mask = static_cast<uint8_t>((1u << depth) - 1);
    size_t x = 0;
    for (size_t i = 0; x < n; ++i) {
        const uint8_t byte = packed[i];
        for (size_t k = 0; k < perByte && x < n; ++k, ++x) {
            const auto shift = static_cast<unsigned>(8 - depth * static_cast<int>(k + 1));
            indices[x] = static_cast<uint8_t>((byte >> shift) & mask);
        }
    }
}

void pack_indices(const uint8_t* indices, int depth, int32_t width, uint8_t* packed) {
    const auto n = static_cast<size_t>(width);
    if (depth == 8) {
        std::memcpy(packed, indices, n);
        return;
    }
    const auto perByte = static_cast<size_t>(8 / depth);
    const auto mask = static_cast<unsigned>((1u << depth) - 1);
    size_t x = 0;
    for (size_t i = 0; x < n; ++i) {
        unsigned byte = 0;
        // Runs on past the row's end, so that zeros shift the last pixels up into place: 2-bit
        // indices 1, 2, 3 give 01 10 11 00, or 0x6C.
        for (size_t k = 0; k < perByte; ++k, ++x) {
            const unsigned value = x < n ? (indices[x] & mask) : 0;
            byte = (byte << depth) | value;
        }
        packed[i] = static_cast<uint8_t>(byte);
    }
}

}  // namespace pcxflt::convert
