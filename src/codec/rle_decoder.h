// Run-length decoding of PCX plane lines, refilling the caller's input block
// as it goes. Header-only so that the caller's refill inlines into the loop.
// The code's bytes are described in codec/rle_code.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/rle_code.h"
#include "codec/rle_scan_simd.h"
#include "common/byte_order.h"

namespace pcxflt::codec {

// Decoder state for one page. The caller owns it and keeps it from the
// page's first plane line to its last; a run can stay pending between calls.
struct RleDecoderState {
    uint32_t fill;   // valid bytes in the input block; also what the next refill asks for
    uint32_t pos;    // index of the next byte to take from the input block
    uint8_t value;   // the byte fetched last; during a run, the byte being repeated
    uint32_t count;  // copies of value still owed to the output (0: no run pending)
};

// The state at the start of a page: pos beyond fill, so that the first fetch
// refills and asks for the whole capacity.
[[nodiscard]] constexpr RleDecoderState start_rle_decoder(uint32_t capacity) {
    // pos only has to be at or above fill; saturate so it cannot wrap to 0.
    const uint32_t pos = capacity == UINT32_MAX ? capacity : capacity + 1;
    return RleDecoderState{capacity, pos, 0, 0};
}

namespace rle_detail {

// The fast loop stores this many copies of a run byte at once.
inline constexpr uint32_t kWideStore = 16;
// Longer runs (at most 63) take one store of this size where it fits.
inline constexpr uint32_t kLongStore = 64;
// The fast loop reads a word of input and stores up to a wide store of
// output per step, so it runs while that much of both is left.
inline constexpr uint32_t kFastInput = 8;
inline constexpr uint32_t kFastRoom = kWideStore;
// A vector step that takes fewer code bytes than this does not pay for
// itself; the fast loop then goes this many steps without one.
inline constexpr uint32_t kVectorWorthwhile = 24;
inline constexpr uint32_t kVectorPause = 48;

// Bit 7 of every byte of `word` that is a count byte (both top bits set).
[[nodiscard]] constexpr uint64_t count_byte_marks(uint64_t word) {
    return word & (word << 1) & 0x8080808080808080ull;
}

// One refill of the input block; returns the new fill. A refill result <= 0
// ends the data for good: fill 0 makes every later refill ask for 0 bytes.
// A result above the request is clamped to it, so that no host can make the
// decoder read beyond the bytes it asked to have placed in the block.
template <class Refill>
[[nodiscard]] inline uint32_t refill_block(Refill& refill, uint8_t* input, uint32_t asked) {
    const int32_t got = refill(input, asked);
    if (got <= 0) return 0;
    const auto delivered = static_cast<uint32_t>(got);
    return delivered < asked ? delivered : asked;
}

}  // namespace rle_detail

// Expands one plane line of `length` bytes into `out` and returns the bytes
// produced (0..length); the rest of the line is zero, so a line cut short by
// the end of data ends in zeros. `input` is the caller's block, of the
// capacity the page's state was started with, refilled through
//   int32_t refill(uint8_t* buffer, uint32_t count)
// which places up to `count` bytes at buffer[0..) and returns how many
// (<= 0: no more data). length <= 0 returns 0 and touches nothing.
//
// The state is copied into locals for the length of the line and written
// back on every exit.
//
// VectorStep false leaves out the vector step, as on a processor without
// it; tests use that to hold the byte-wise loop to the same results.
template <class Refill, bool VectorStep = true>
[[nodiscard]] int32_t DecodeRleLine(uint8_t* out, int32_t length, uint8_t* input,
                                    RleDecoderState& state, Refill&& refill) {
    using namespace rle_detail;
    if (length <= 0) return 0;
    const auto total = static_cast<uint32_t>(length);

    uint32_t fill = state.fill;
    uint32_t pos = state.pos;
    uint8_t value = state.value;
    uint32_t count = state.count;
    uint32_t produced = 0;

    const auto finish = [&]() -> int32_t {
        state = RleDecoderState{fill, pos, value, count};
        if (produced < total) std::memset(out + produced, 0, total - produced);
        return static_cast<int32_t>(produced);
    };
    const auto fetch = [&]() -> bool {
        if (pos < fill) {
            value = input[pos++];
            return true;
        }
        fill = refill_block(refill, input, fill);
        if (fill == 0) return false;
        pos = 1;
        value = input[0];
        return true;
    };

    // Runs carried across plane lines and rows: a run that did not fit the
    // previous line goes on here, whether that line was another plane of the
    // same row or the last plane of the row before. Encoders of old wrote
    // such runs, and the coding has no line boundaries of its own.
    if (count != 0) {
        const uint32_t n = count < total ? count : total;
        std::memset(out, value, n);
        produced = n;
        count -= n;
        if (count != 0) return finish();
    }

    while (produced < total) {
        // Fast loop, while eight input bytes are at hand and the wide stores
        // fit in the line. A run is written with one wide store; a stretch
        // of literals is found eight bytes at a time and copied with one
        // store, up to the next count byte.
        if (pos < fill && fill - pos >= kFastInput && total - produced >= kFastRoom) {
            const uint8_t* ip = input + pos;
            const uint8_t* const inEnd = input + fill;
            uint8_t* op = out + produced;
            uint8_t* const outEnd = out + total;
            uint32_t vectorPause = 0;
            while (inEnd - ip >= static_cast<ptrdiff_t>(kFastInput) &&
                   outEnd - op >= static_cast<ptrdiff_t>(kFastRoom)) {
                // Bytes stored past the codes taken are overwritten by what
                // follows or zeroed at exit.
                const uint8_t b = ip[0];
                if (!VectorStep) {
                    // Byte-wise only.
                } else if (vectorPause != 0) {
                    --vectorPause;
                } else {
                    // Sixteen code bytes at a time where the processor can.
                    // Where that keeps stopping short (runs crossing the
                    // line end, no vector unit), the next codes go byte-wise.
                    const SimdDecodeStep simd = decode_codes(ip, static_cast<size_t>(inEnd - ip),
                                                             op, static_cast<size_t>(outEnd - op));
                    if (simd.consumed < kVectorWorthwhile) vectorPause = kVectorPause;
                    if (simd.consumed != 0) {
                        ip += simd.consumed;
                        op += simd.produced;
                        value = simd.value;
                        continue;
                    }
                }
                if (is_count_byte(b)) {
                    const uint32_t n = b & kCountMask;
                    const uint8_t v = ip[1];
                    std::memset(op, v, kWideStore);
                    if (n > kWideStore) {
                        const auto room = static_cast<uint32_t>(outEnd - op);
                        if (n > room) break;  // crosses the line end
                        if (room >= kLongStore) {
                            std::memset(op, v, kLongStore);
                        } else {
                            std::memset(op + kWideStore, v, n - kWideStore);
                        }
                    }
                    ip += 2;
                    op += n;
                    value = v;
                } else {
                    const uint64_t word = common::load_le64(ip);
                    std::memcpy(op, ip, 8);
                    // At least one literal: byte 0 is not a count byte.
                    const auto literals =
                        static_cast<uint32_t>(std::countr_zero(count_byte_marks(word)) / 8);
                    ip += literals;
                    op += literals;
                    value = 0;  // a literal leaves value 0
                }
            }
            pos = static_cast<uint32_t>(ip - input);
            produced = static_cast<uint32_t>(op - out);
            if (produced >= total) break;
        }

        // Careful step: one code with every check, for the line's last bytes,
        // the end of the input block and runs that cross the line end.
        if (!fetch()) return finish();
        if (is_count_byte(value)) {
            count = value & kCountMask;
            if (!fetch()) {
                // The data ended between a count byte and the byte it
                // repeats. The run is dropped rather than left pending, so
                // that the page's following lines are zero like every other
                // line after the end of data.
                count = 0;
                return finish();
            }
            const uint32_t room = total - produced;
            const uint32_t n = count < room ? count : room;
            std::memset(out + produced, value, n);
            produced += n;
            count -= n;
            if (count != 0) return finish();  // the rest goes on in the next line
        } else {
            out[produced++] = value;
            value = 0;
        }
    }
    return finish();
}

}  // namespace pcxflt::codec
