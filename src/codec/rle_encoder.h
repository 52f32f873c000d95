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

}  // namespace pcxflt::codec
