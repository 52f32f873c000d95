// Run-length coding of one PCX plane line.
#pragma once

#include <cstdint>

namespace pcxflt::codec {

// Codes the `length` bytes at `source` into `output` and returns the code
// bytes written. Runs of one value become a count byte (0xC0 + n, n at most
// 63) and the value; a single byte below 0xC0 is written bare. Longer runs
// are cut into runs of 63 from the left. Nothing carries over between calls,
// so each line's code decodes to exactly that line. `output` must hold
// 2 * length bytes, the most a line can code to; length 0 writes nothing.
[[nodiscard]] uint32_t EncodeRleLine(const uint8_t* source, uint32_t length, uint8_t* output);

// The same on a chosen path: `vector` codes stretches of single bytes and
// the short runs between them 16 bytes at a time (x86 with SSSE3), otherwise
// byte by byte; both give the same bytes. The plain call takes the vector
// path where the processor has it; tests run both.
[[nodiscard]] uint32_t EncodeRleLine(const uint8_t* source, uint32_t length, uint8_t* output,
                                     bool vector);
[[nodiscard]] bool encoder_has_vector_path() noexcept;

}  // namespace pcxflt::codec
