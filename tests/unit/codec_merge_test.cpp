// Guards plane merging: the packed pixels of each rule, and that no byte outside them is written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/bit_spread_table.h"
#include "codec/plane_merge.h"
#include "support/reference_codec.h"

namespace pcxflt::codec {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSentinel = 0xEE;
constexpr size_t kGuard = 8;

Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}

// n counts the bytes taken from each plane line, not pixels: with bit planes, one such byte
// carries eight pixels. Depth 2 yields 2 * n bytes, depths 3 and 4 yield 4 * n, and the triples of
// depths 24 and 32 yield 3 * n.
struct MergeCase {
    const char* name;
    int32_t depth;
    int32_t bytesPerLine;
    int32_t n;
    Bytes planes;  // the plane lines one after the other, bytesPerLine each
    Bytes merged;  // every byte the merge writes
};

// Up to depth 4, plane p supplies bit p of a pixel, and the leftmost pixel lands in the high bits.
// In Depth4ShortRow the second byte is 0x80 in plane 3 and 0x01 in planes 0 and 1, so its first
// pixel is 8 and its last is 3: 0x80, 0x00, 0x00, 0x03.
const MergeCase kMergeCases[] = {
    {"Depth2Plane0High", 2, 1, 1, {0x80, 0x00}, {0x40, 0x00}},
    {"Depth2Plane1High", 2, 1, 1, {0x00, 0x80}, {0x80, 0x00}},
    {"Depth2OppositeNibbles", 2, 1, 1, {0x0F, 0xF0}, {0xAA, 0x55}},
    {"Depth2AllSet", 2, 1, 1, {0xFF, 0xFF}, {0xFF, 0xFF}},
    {"Depth3PlanesZeroAndTwo", 3, 1, 1, {0xFF, 0x00, 0xFF}, {0x55, 0x55, 0x55, 0x55}},
    {"Depth4LastPixelAllPlanes", 4, 1, 1, {0x01, 0x01, 0x01, 0x01}, {0x00, 0x00, 0x00, 0x0F}},
    {"Depth4FirstPixelPlane3", 4, 1, 1, {0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {"TriplesOfThreePlanes", 24, 1, 1, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
    {"TriplesIgnoreFourthPlane", 32, 1, 1, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30}},
    // n below bytesPerLine: each plane is still read from its own line.
    {"Depth2ShortRow", 2, 2, 1, {0x80, 0xFF, 0x01, 0xFF}, {0x40, 0x02}},
    {"Depth3ShortRow", 3, 2, 1, {0x00, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF}, {0x22, 0x22, 0x66, 0x66}},
    {"Depth4ShortRow",
     4,
     3,
     2,
     {0x80, 0x01, 0xFF, 0x00, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x80, 0xFF},
     {0x10, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x03}},
    {"TriplesShortRow",
     24,
     4,
     2,
     {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24},
     {0x01, 0x11, 0x21, 0x02, 0x12, 0x22}},
    // Nothing to merge: the buffer keeps what it held.
    {"Depth2NoBytes", 2, 1, 0, {0xFF, 0xFF}, {}},
    {"Depth4NoBytes", 4, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {}},
    {"TriplesNoBytes", 24, 1, 0, {0xFF, 0xFF, 0xFF}, {}},
    {"TriplesNegativeCount", 24, 1, -1, {0xFF, 0xFF, 0xFF}, {}},
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, WritesExactlyTheRulesBytes) {
    const MergeCase& c = GetParam();
    Bytes merged(c.merged.size() + kGuard, kSentinel);
    MergePlanes(c.depth, c.planes.data(), c.bytesPerLine, c.n, merged.data());
    Bytes expected = c.merged;
    // Comparing the whole buffer, guard included, catches a wrong, missing or surplus byte at
    // once. For n of 0 or below only the guard is left to compare.
    expected.insert(expected.end(), kGuard, kSentinel);
    EXPECT_EQ(merged, expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, MergeTable, ::testing::ValuesIn(kMergeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The table's own rule, checked entry by entry rather than by its examples.
TEST(BitSpreadTable, EveryEntryMovesBitKToBit2KPlus1) {
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t k = 0; k < 8; ++k) {
            // Bit 7 goes to bit 15 and bit 0 to bit 1, so entry 0x80 is 0x8000 and entry 0x01 is
            // 0x0002.
            EXPECT_EQ((BitSpreadTable[v] >> (2 * k + 1)) & 1, (v >> k) & 1) << "entry " << v;
            // The even bits have to stay clear: another entry shifted right by one can then be
            // ORed in without disturbing this one.
            EXPECT_EQ((BitSpreadTable[v] >> (2 * k)) & 1, 0u) << "entry " << v;
        }
        // The highest target is 2 * 7 + 1 = 15, so nothing may be set above the low 16 bits.
        EXPECT_LT(BitSpreadTable[v], 0x10000u);
    }
}

// ---------------------------------------------------------------------------
// Property: the fast rules against a pixel-by-pixel merge.

TEST(MergeProperty, MatchesPixelByPixelMerge) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const int32_t depth : {2, 3, 4, 8, 24, 32}) {
        for (int trial = 0; trial < 200; ++trial) {
            const int32_t bytesPerLine = std::uniform_int_distribution<int32_t>(1, 120)(rng);
            // n may fall short of bytesPerLine, which leaves noise at the end of each plane line;
            // a merge that stepped from plane to plane by n would pick it up.
            const int32_t n = std::uniform_int_distribution<int32_t>(0, bytesPerLine)(rng);
            // Up to depth 4 there is one plane per bit. Deeper rows get four lines, so depth 32
            // has its fourth plane present although the triples leave it out.
            const int32_t planes_used = depth <= 4 ? depth : 4;
            Bytes planes(static_cast<size_t>(planes_used * bytesPerLine));
            for (auto& b : planes) b = static_cast<uint8_t>(byte(rng));
            const Bytes expected = test::ReferenceMerge(depth, planes.data(), bytesPerLine, n);

            Bytes merged(expected.size() + kGuard, kSentinel);
            MergePlanes(depth, planes.data(), bytesPerLine, n, merged.data());
            ASSERT_EQ(
                Bytes(merged.begin(), merged.begin() + static_cast<ptrdiff_t>(expected.size())),
                expected)
                << "depth " << depth << ", bytesPerLine " << bytesPerLine << ", n " << n;
            ASSERT_EQ(Bytes(merged.end() - kGuard, merged.end()), repeat(kGuard, kSentinel))
                << "depth " << depth << ": wrote beyond its bytes";
        }
    }
}

}  // namespace
}  // namespace pcxflt::codec
