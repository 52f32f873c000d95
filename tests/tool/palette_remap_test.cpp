// Guards against colour reduction picking a colour that is not the nearest,
// dithering that drifts from the source's average, and results that change
// with the number of threads.
#include "convert/colour/palette_remap.h"

#include <gtest/gtest.h>

#include <random>

namespace pcxflt::tool_test {
namespace {

using pcxflt::convert::NearestColour;
using pcxflt::convert::Rgb;

// Squared distance, left without a root because only the order matters. The uint8_t members
// promote to int, so negative differences are fine, and the largest result, 3 * 255 * 255 =
// 195075, fits easily.
int distance(const Rgb& a, int r, int g, int b) {
    return (a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b);
}

// Every entry is one shared random centre plus its own jitter per channel, so `spread` sets how
// tight the cluster is. With spread 2 a channel has at most 5 values, giving at most 125 colours
// for 40 entries, so repeats are likely.
std::vector<Rgb> random_palette(size_t entries, std::mt19937& random, int spread) {
    std::uniform_int_distribution<int> centre(0, 255);
    std::uniform_int_distribution<int> jitter(-spread, spread);
    const auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    std::vector<Rgb> palette;
    const int cr = centre(random);
    const int cg = centre(random);
    const int cb = centre(random);
    for (size_t i = 0; i < entries; ++i) {
        // Braces evaluate left to right, which fixes the order of the three draws; as function
        // arguments their order would be unspecified.
        palette.push_back(
            {clamp(cr + jitter(random)), clamp(cg + jitter(random)), clamp(cb + jitter(random))});
    }
    return palette;
}

// Spread palettes and tight clusters (many entries inside one grid cell),
// one entry, and duplicates.
TEST(NearestColour, AlwaysFindsAnEntryAtTheSmallestDistance) {
    // The fixed seed makes a failure repeatable. All cases draw from this one generator, so adding
    // or reordering cases changes the data of those after it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& [entries, spread] : std::vector<std::pair<size_t, int>>{
             {1, 255}, {2, 255}, {16, 255}, {256, 255}, {256, 6}, {40, 2}}) {
        const std::vector<Rgb> palette = random_palette(entries, random, spread);
        const NearestColour nearest(palette, 3);
        for (int i = 0; i < 10000; ++i) {
            const int r = byte(random);
            const int g = byte(random);
            const int b = byte(random);
            int best = distance(palette[0], r, g, b);
            for (const Rgb& c : palette) best = std::min(best, distance(c, r, g, b));
            const uint8_t got = nearest.nearest(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                static_cast<uint8_t>(b));
            // Must stop the test here, since the next check indexes the palette with `got`.
            ASSERT_LT(got, palette.size());
            // Distances are compared, not indices: with duplicates or ties several entries are
            // equally right.
            ASSERT_EQ(distance(palette[got], r, g, b), best)
                << entries << " entries, colour " << r << "," << g << "," << b;
        }
    }
}

std::vector<uint8_t> remap(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                           const std::vector<Rgb>& palette, bool dither, unsigned threads) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    pcxflt::convert::remap_to_palette(
        width, height,
        [&](int32_t y, uint8_t* row) {
            // Widened before multiplying, so the offset is not computed in 32 bits. The callback
            // only reads `rgb`, so concurrent calls for different rows do not disturb each other.
            const auto at = static_cast<std::ptrdiff_t>(y) * width * 3;
            std::copy(rgb.begin() + at, rgb.begin() + at + width * 3, row);
        },
        palette, dither, threads, out.data());
    return out;
}

TEST(RemapToPalette, SameResultOnAnyNumberOfThreads) {
    std::mt19937 random(3);
    const std::vector<Rgb> palette = random_palette(64, random, 255);
    constexpr int32_t kWidth = 97;
    constexpr int32_t kHeight = 300;  // several dithering bands
    std::vector<uint8_t> rgb(kWidth * kHeight * 3);
    // The values repeat every 251 bytes while a row has 291, so neighbouring rows differ: row 0
    // starts with 0, row 1 with 236. A row put in the wrong place can therefore show.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31 % 251);
    for (const bool dither : {false, true}) {
        const std::vector<uint8_t> one = remap(rgb, kWidth, kHeight, palette, dither, 1);
        EXPECT_EQ(remap(rgb, kWidth, kHeight, palette, dither, 7), one) << "dither " << dither;
    }
}

// Undithered, every pixel gets its nearest entry; dithered, a flat grey
// between black and white comes out as a mix of the two whose average is
// the grey.
TEST(RemapToPalette, DitheringKeepsTheAverage) {
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 255, 255}};
    constexpr int32_t kSide = 64;
    const std::vector<uint8_t> grey(kSide * kSide * 3, 64);
    const std::vector<uint8_t> plain = remap(grey, kSide, kSide, palette, false, 2);
    // Squared distance from 64 is 12288 to black and 109443 to white, so index 0 must win
    // everywhere.
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](uint8_t i) { return i == 0; }));
    const std::vector<uint8_t> mixed = remap(grey, kSide, kSide, palette, true, 2);
    double sum = 0;
    for (const uint8_t i : mixed) sum += palette[i].r;
    // An average of 64 needs about 1028 white pixels of 4096; the tolerance of 2 allows roughly 32
    // more or fewer.
    EXPECT_NEAR(sum / static_cast<double>(mixed.size()), 64.0, 2.0);
}

}  // namespace
}  // namespace pcxflt::tool_test
