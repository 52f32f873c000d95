// Guards the split of 24-bit rows into plane lines: every path gives byte p
// of each pixel and writes nothing past the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/plane_split.h"
#include "support/pattern.h"

namespace pcxflt::codec {
namespace {

using test::Bytes;

constexpr uint8_t kSentinel = 0xEE;
constexpr size_t kGuard = 16;

std::vector<bool> split_paths() {
    if (plane_split_has_vector_path()) return {false, true};
    return {false};
}

// Widths around the vector path's groups of 16 pixels, from a row that
// holds exactly 3 * width bytes so that a read past it shows under ASan.
TEST(SplitPlane, GivesBytePOfEachPixelOnEveryPath) {
    for (const uint32_t width : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4000u, 4001u}) {
        const Bytes row = test::Noise(3 * static_cast<size_t>(width), width);
        for (uint32_t plane = 0; plane < 3; ++plane) {
            Bytes expected(width);
            for (uint32_t x = 0; x < width; ++x) expected[x] = row[3 * x + plane];
            for (const bool vector : split_paths()) {
                Bytes out(width + kGuard, kSentinel);
                split_plane(row.data(), width, plane, out.data(), vector);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + width), expected)
                    << "width " << width << ", plane " << plane << (vector ? ", vector" : "");
                EXPECT_EQ(Bytes(out.begin() + width, out.end()), Bytes(kGuard, kSentinel))
                    << "bytes past the line were written, width " << width;
            }
            Bytes plain(width);
            split_plane(row.data(), width, plane, plain.data());
            EXPECT_EQ(plain, expected) << "width " << width << ", plane " << plane;
        }
    }
}

}  // namespace
}  // namespace pcxflt::codec
