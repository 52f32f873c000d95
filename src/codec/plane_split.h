// Splitting a row of 24-bit pixels into the plane lines a PCX file stores.
#pragma once

#include <cstdint>

namespace pcxflt::codec {

// Byte `plane` (0, 1 or 2) of each of the `width` byte triples at `row`,
// packed into out[0] to out[width - 1]. Reads 3 * width bytes of `row` and
// writes nothing past out[width - 1].
void split_plane(const uint8_t* row, uint32_t width, uint32_t plane, uint8_t* out);

// The same on a chosen path: `vector` gathers 16 bytes at a time by
// shuffles (x86 with SSSE3), otherwise byte by byte; both give the same
// bytes. The plain call takes the vector path where the processor has it;
// tests run both.
void split_plane(const uint8_t* row, uint32_t width, uint32_t plane, uint8_t* out, bool vector);
[[nodiscard]] bool plane_split_has_vector_path() noexcept;

}  // namespace pcxflt::codec
