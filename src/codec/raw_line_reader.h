// Plane lines of pages stored without coding (Encoding 0): each line is the
// next BytesPerLine bytes of the data as they stand. Header-only, beside the
// run decoder, with the same state, the same refill and the same end of data.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/rle_decoder.h"

namespace pcxflt::codec {

// Copies the next `length` bytes of the data into `out` and returns how many
// there were (0..length); the rest of the line is zero, so a line cut short
// by the end of data ends in zeros and later lines are all zero. `input`,
// `state` and `refill` are those of DecodeRleLine: the state is started
// with start_rle_decoder, only fill and pos are used (value and count stay
// as they are), and a refill result <= 0 ends the data for good.
// length <= 0 returns 0 and touches nothing.
template <class Refill>
[[nodiscard]] int32_t read_raw_line(uint8_t* out, int32_t length, uint8_t* input,
                                    RleDecoderState& state, Refill&& refill) {
    if (length <= 0) return 0;
    const auto total = static_cast<uint32_t>(length);
    uint32_t fill = state.fill;
    uint32_t pos = state.pos;
    uint32_t produced = 0;
    while (produced < total) {
        if (pos >= fill) {
            fill = rle_detail::refill_block(refill, input, fill);
            pos = 0;
            if (fill == 0) break;
        }
        const uint32_t room = total - produced;
        const uint32_t atHand = fill - pos;
        const uint32_t n = atHand < room ? atHand : room;
        std::memcpy(out + produced, input + pos, n);
        pos += n;
        produced += n;
    }
    state.fill = fill;
    state.pos = pos;
    if (produced < total) std::memset(out + produced, 0, total - produced);
    return static_cast<int32_t>(produced);
}

}  // namespace pcxflt::codec
