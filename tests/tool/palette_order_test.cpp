// Guards against 8-bit pages from true colour whose palette wastes the
// one-byte literals of the run-length code on rare colours, and against
// the two readings of the input disagreeing with the pixels.
#include <gtest/gtest.h>

#include <string>

#include "picture.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

// A PPM in which colour k (of `count`) covers k + 1 pixels of every
// `count * (count + 1) / 2`, scattered so that no runs form.
std::string ppm_of_weighted_colours(int count, int width, int height, std::vector<Colour>* pixels) {
    std::vector<int> bag;
    for (int k = 0; k < count; ++k) bag.insert(bag.end(), static_cast<size_t>(k + 1), k);
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i) {
        const int k = bag[static_cast<size_t>(i * 7919) % bag.size()];
        const Colour c{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                       static_cast<uint8_t>(k * 3)};
        pixels->push_back(c);
        text.insert(text.end(),
                    {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)});
    }
    return text;
}

TEST(PaletteOrder, MostUsedColoursComeFirstAtEightBits) {
    constexpr int kColours = 200;
    std::vector<Colour> pixels;
    // 20100 pixels: exactly one round of the weighted bag.
    const std::string ppm = ppm_of_weighted_colours(kColours, 201, 100, &pixels);
    TempDir dir;
    write_text(dir.file("a.ppm"), ppm);
    run_ok({"convert", "--depth", "8", dir.file("a.ppm"), dir.file("b.pcx")});

    const Bytes pcx = read_file(dir.file("b.pcx"));
    ASSERT_GT(pcx.size(), 769u);
    const uint8_t* palette = pcx.data() + pcx.size() - 768;
    ASSERT_EQ(palette[-1], 0x0C);
    for (int i = 0; i < kColours; ++i) {
        const int k = kColours - 1 - i;  // the most used colour first
        EXPECT_EQ(palette[3 * i], k) << "entry " << i;
        EXPECT_EQ(palette[3 * i + 1], 255 - k) << "entry " << i;
    }
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.ppm")});
    EXPECT_EQ(colours(read_pnm(dir.file("c.ppm"))), pixels);
}

// Without --depth a few colours still get an exact palette (at 8 bits,
// which every reader opens), and the page keeps every pixel's colour.
TEST(PaletteOrder, FewColoursStillGetAnExactPalette) {
    std::vector<Colour> pixels;
    const std::string ppm = ppm_of_weighted_colours(5, 31, 9, &pixels);
    TempDir dir;
    write_text(dir.file("a.ppm"), ppm);
    run_ok({"convert", dir.file("a.ppm"), dir.file("b.pcx")});
    const std::string info = run_ok({"info", "--json", dir.file("b.pcx")}).out;
    EXPECT_EQ(json_numbers(info, "bits_per_pixel"), std::vector<int64_t>{8});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.ppm")});
    EXPECT_EQ(colours(read_pnm(dir.file("c.ppm"))), pixels);
}

}  // namespace
}  // namespace pcxflt::tool_test
