#include "codec/rle_encoder.h"

#include <bit>
#include <cstring>

#include "codec/rle_code.h"
#include "codec/rle_scan_simd.h"
#include "common/byte_order.h"

namespace pcxflt::codec {
namespace {

constexpr uint8_t kFullRun = kCountMark + kMaxRun;  // 0xFF

// End of the run of `v` that starts before `from`: the first index at or
// after `from` whose byte differs, or `length`. Eight bytes at a time while
// eight remain, since runs on flat content are long.
[[nodiscard]] inline uint32_t run_end(const uint8_t* source, uint32_t from, uint32_t length,
                                      uint8_t v) {
    const uint64_t pattern = 0x0101010101010101ull * v;
    uint32_t i = from;
    while (length - i >= 8) {
        const uint64_t diff = common::load_le64(source + i) ^ pattern;
        if (diff != 0) return i + static_cast<uint32_t>(std::countr_zero(diff) / 8);
        i += 8;
    }
    while (i < length && source[i] == v) ++i;
    return i;
}

// One byte on its own: bare below 0xC0, else with the count byte 0xC1. Both
// bytes are stored either way, without a branch: the code of the bytes
// before it is at most twice their number, so op[1] stays inside
// 2 * length.
[[nodiscard]] inline uint8_t* emit_single(uint8_t* op, uint8_t v) {
    const bool pair = v >= kCountMark;
    op[0] = pair ? static_cast<uint8_t>(kCountMark + 1) : v;
    op[1] = v;
    return op + (pair ? 2 : 1);
}

}  // namespace

uint32_t EncodeRleLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    return EncodeRleLine(source, length, output, encoder_has_vector_path());
}

uint32_t EncodeRleLine(const uint8_t* source, uint32_t length, uint8_t* output, bool vector) {
    uint8_t* op = output;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t v = source[i];
        if (i + 1 < length && source[i + 1] == v) {
            // A run: find its end a word at a time, since runs on flat
            // content are long, and cut it into runs of at most 63.
            const uint32_t end = run_end(source, i + 2, length, v);
            uint32_t n = end - i;
            for (; n >= kMaxRun; n -= kMaxRun) {
                op[0] = kFullRun;
                op[1] = v;
                op += 2;
            }
            if (n == 1) {
                op = emit_single(op, v);
            } else if (n != 0) {
                op[0] = static_cast<uint8_t>(kCountMark + n);
                op[1] = v;
                op += 2;
            }
            i = end;
        } else {
            // A byte unlike the next, the common case on photos and noise:
            // such stretches are coded sixteen bytes at a time where the
            // processor can.
            if (vector) {
                const SimdEncodeStep simd = encode_single_codes(source + i, length - i, op);
                if (simd.consumed != 0) {
                    i += simd.consumed;
                    op += simd.produced;
                    continue;
                }
            }
            op = emit_single(op, v);
            i += 1;
        }
    }
    return static_cast<uint32_t>(op - output);
}

}  // namespace pcxflt::codec
