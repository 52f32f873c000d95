// Plain, byte-at-a-time models of the run-length coding and of the plane
// merge, written straight from the format's rules. The codec tests and the
// codec fuzzer hold the fast code in src/codec to them (same bytes out, for
// every input and every way the input arrives); the codec benchmark times the
// decoder model as the yardstick for the fast one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/rle_decoder.h"

namespace pcxflt::test {

// One line with the contract of codec::DecodeRleLine: the same bytes, the
// same state left behind and the same refill requests. State is kept in
// locals, one byte per step and no bulk stores, so that the benchmark times
// the plain algorithm. A refill result is taken as it comes (no clamping to
// the request), so refills handed to it must not over-report.
template <class Refill>
int32_t ReferenceDecodeLine(uint8_t* out, int32_t length, uint8_t* input, codec::RleDecoderState& s,
                            Refill& refill) {
    if (length <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(length));
    uint32_t fill = s.fill, pos = s.pos, count = s.count;
    uint8_t value = s.value;
    int32_t produced = 0;
    const auto fetch = [&] {
        if (pos < fill) {
            value = input[pos++];
            return true;
        }
        const int32_t r = refill(input, fill);
        fill = r > 0 ? static_cast<uint32_t>(r) : 0;
        if (fill == 0) return false;
        pos = 1;
        value = input[0];
        return true;
    };
    const auto done = [&] {
        s = {fill, pos, value, count};
        return produced;
    };
    for (; count != 0; --count) {
        if (produced >= length) return done();
        out[produced++] = value;
    }
    while (produced < length) {
        if (!fetch()) return done();
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3Fu;
            if (!fetch()) {
                // The data ended between a count byte and its value: the
                // run is dropped, and later lines are zero.
                count = 0;
                return done();
            }
            for (; count != 0; --count) {
                if (produced >= length) return done();
                out[produced++] = value;
            }
        } else {
            out[produced++] = value;
            value = 0;
        }
    }
    return done();
}

// Decodes a whole stream line after line, as one page's decoder state would,
// with all of the stream in the input block from the start.
class ReferenceDecoder {
  public:
    explicit ReferenceDecoder(std::span<const uint8_t> stream)
        : input_(stream.begin(), stream.end()),
          state_{static_cast<uint32_t>(input_.size()), 0, 0, 0} {}

    // One line: bytes produced (0..length), the rest of `out` zero.
    // length <= 0 produces nothing and leaves the state as it is.
    int32_t Line(uint8_t* out, int32_t length) {
        // The block already holds everything: a refill is the end of data.
        const auto end_of_data = [this](uint8_t*, uint32_t) {
            ended_ = true;
            return int32_t{0};
        };
        return ReferenceDecodeLine(out, length, input_.data(), state_, end_of_data);
    }

    [[nodiscard]] bool Ended() const { return ended_; }
    [[nodiscard]] uint32_t Pending() const { return state_.count; }
    // Code bytes taken from the stream so far.
    [[nodiscard]] uint32_t Taken() const { return state_.pos; }

  private:
    std::vector<uint8_t> input_;
    codec::RleDecoderState state_;
    bool ended_ = false;
};

// The code of one plane line: runs of up to 63, cut from the left; a run of
// one byte below 0xC0 is the byte alone.
inline std::vector<uint8_t> ReferenceEncode(std::span<const uint8_t> line) {
    std::vector<uint8_t> code;
    const auto emit = [&code](uint8_t v, uint32_t n) {
        if (n == 0) return;
        if (n >= 2 || v >= 0xC0) code.push_back(static_cast<uint8_t>(0xC0 + n));
        code.push_back(v);
    };
    if (line.empty()) return code;
    uint8_t v = line[0];
    uint32_t n = 1;
    for (size_t i = 1; i < line.size(); ++i) {
        const uint8_t b = line[i];
        if (b == v) {
            if (++n == 63) {
                emit(v, 63);
                n = 0;
            }
        } else {
            emit(v, n);
            v = b;
            n = 1;
        }
    }
    emit(v, n);
    return code;
}

// Bytes the merge writes per input position for a depth.
[[nodiscard]] constexpr int32_t MergeWidth(int32_t depth) {
    return depth == 2 ? 2 : (depth == 3 || depth == 4) ? 4 : 3;
}
// Planes the merge reads for a depth.
[[nodiscard]] constexpr int32_t MergePlanesRead(int32_t depth) {
    return depth == 2 ? 2 : depth == 4 ? 4 : 3;
}

// The merged bytes of the first n positions, pixel by pixel.
inline std::vector<uint8_t> ReferenceMerge(int32_t depth, const uint8_t* planes,
                                           int32_t bytesPerLine, int32_t n) {
    const int32_t width = MergeWidth(depth);
    std::vector<uint8_t> out(static_cast<size_t>(n > 0 ? n * width : 0), 0);
    const auto plane = [&](int32_t k, int32_t i) { return planes[k * bytesPerLine + i]; };
    for (int32_t i = 0; i < n; ++i) {
        const auto at = static_cast<size_t>(i * width);
        if (depth == 2 || depth == 3 || depth == 4) {
            const int32_t bits = depth == 2 ? 2 : 4;
            for (int32_t x = 0; x < 8; ++x) {
                uint32_t pixel = 0;
                for (int32_t k = 0; k < MergePlanesRead(depth); ++k) {
                    pixel |= ((plane(k, i) >> (7 - x)) & 1u) << k;
                }
                const int32_t perByte = 8 / bits;
                const auto shift = static_cast<uint32_t>(8 - bits * (x % perByte + 1));
                out[at + static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>(pixel << shift);
            }
        } else {
            for (int32_t k = 0; k < 3; ++k) out[at + static_cast<size_t>(k)] = plane(k, i);
        }
    }
    return out;
}

}  // namespace pcxflt::test
