// Packing palette indices into rows of 1, 2, 4 or 8 bits and back. PCX and
// PNG both pack from the most significant bit: the leftmost pixel sits in
// the top bits of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxflt::convert {

// Bytes of a packed row of `width` pixels at `depth` bits.
[[nodiscard]] size_t packed_row_bytes(int32_t width, int depth);

// `width` indices (one byte each) from a packed row.
void unpack_indices(const uint8_t* packed, int depth, int32_t width, uint8_t* indices);

// Packs `width` indices (each below 2^depth) into packed_row_bytes() bytes;
// the unused low bits of the last byte are 0.
void pack_indices(const uint8_t* indices, int depth, int32_t width, uint8_t* packed);

}  // namespace pcxflt::convert
