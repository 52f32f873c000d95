// What the byte-at-a-time model of the run-length coding makes of a stream,
// worked out once per input so that both of the decoder's paths (the vector
// step and the byte-wise loop) are held to the same answer. It lives in the
// checks library, which is built without coverage instrumentation: the
// model's branches say nothing new to the fuzzer, and tracing its every byte
// cost more than the decoding it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pcxflt::fuzz {

// The stream read as plane lines of `lineLength` (> 0) bytes, as one page's
// decoder state reads it, until two lines after the end of the data have
// come back empty or the limits are reached: at most `maxLines` lines, and
// no line begun once `maxBytes` bytes of lines are out.
struct ModelLines {
    size_t lineBytes = 0;
    std::vector<uint8_t> bytes;     // every line's bytes, lineBytes each
    std::vector<int32_t> produced;  // bytes each line produced
    std::vector<uint32_t> pending;  // the run still owed after each line
    bool ended = false;             // the model asked for more data than there was
    uint32_t taken = 0;             // code bytes taken when it stopped

    [[nodiscard]] size_t lines() const { return produced.size(); }
    [[nodiscard]] const uint8_t* line(size_t i) const { return bytes.data() + i * lineBytes; }
};

[[nodiscard]] ModelLines ModelDecode(std::span<const uint8_t> stream, int32_t lineLength,
                                     size_t maxLines, size_t maxBytes);

// The format's code of one line by its run rules (support/reference_codec.h).
[[nodiscard]] std::vector<uint8_t> ModelEncode(std::span<const uint8_t> line);

}  // namespace pcxflt::fuzz
