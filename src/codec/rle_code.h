// The bytes of the run-length code, shared by the decoder and the encoder:
// a byte with both top bits set (0xC0..0xFF) is a count byte whose low six
// bits say how often the next byte repeats; any other byte stands for
// itself once.
#pragma once

#include <cstdint>

namespace pcxflt::codec {

inline constexpr uint8_t kCountMark = 0xC0;
inline constexpr uint8_t kCountMask = 0x3F;
// A count byte holds at most 63 repeats.
inline constexpr uint32_t kMaxRun = kCountMask;

[[nodiscard]] constexpr bool is_count_byte(uint8_t b) {
    return (b & kCountMark) == kCountMark;
}

}  // namespace pcxflt::codec
