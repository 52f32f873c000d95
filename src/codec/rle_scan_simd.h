// Vector scanning of run-length code, 16 bytes at a time, where the
// processor has the instructions for it (chosen when called; a portable
// build or an older processor simply gets no progress and the byte-wise
// code does the work). Every function here produces exactly the bytes the
// byte-wise code would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxflt::codec {

struct SimdDecodeStep {
    uint32_t consumed = 0;  // code bytes taken
    uint32_t produced = 0;  // bytes written to the line
    uint8_t value = 0;      // the decoder's value after the last code taken
};

// Decodes codes from `in` while at least 17 code bytes and 16 bytes of line
// are left: literals, the count byte 0xC1 with its value (how photographs
// store bytes of 0xC0 and above), runs of two and of none, and longer runs
// that end inside the line (above 16 bytes only where 64 bytes of line are
// left). Stops before a run it cannot place, and before a longer run met
// within its first 16 code bytes (run-dense code, which the byte-wise loop
// takes for less). May write up to 64 bytes past `produced`, inside the
// room given.
[[nodiscard]] SimdDecodeStep decode_codes(const uint8_t* in, size_t inLeft, uint8_t* out,
                                          size_t outRoom) noexcept;

struct SimdEncodeStep {
    uint32_t consumed = 0;  // source bytes coded
    uint32_t produced = 0;  // code bytes written
};

// Codes the line from the start of `source` (`left` bytes to its end): the
// bytes that differ from the byte after them as single codes (bare below
// 0xC0, else after 0xC1), 16 at a time, and the runs between them, while at
// least 17 source bytes are left where a block begins. Writes up to 34
// bytes past `produced` at `out`, never beyond twice `left`.
[[nodiscard]] SimdEncodeStep encode_single_codes(const uint8_t* source, size_t left,
                                                 uint8_t* out) noexcept;

}  // namespace pcxflt::codec
