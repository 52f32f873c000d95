// Guards against PCX depths that other readers show differently from the
// picture: --depth 1 must be black and white, and the automatic depth may
// use 1 bit only for black and white and never 4 bits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The first `n` entries of a PCX file's header palette.
std::vector<Colour> header_palette(const std::string& file, size_t n) {
    const Bytes bytes = read_file(file);
    std::vector<Colour> palette;
    for (size_t i = 0; i < n && 16 + 3 * i + 2 < bytes.size(); ++i) {
        palette.push_back({bytes[16 + 3 * i], bytes[17 + 3 * i], bytes[18 + 3 * i]});
    }
    return palette;
}

Picture grey_levels(int32_t width, int32_t height, const std::vector<uint16_t>& levels) {
    Picture p;
    p.width = width;
    p.height = height;
    p.kind = Picture::Kind::Grey;
    for (int32_t i = 0; i < width * height; ++i) {
        p.samples.push_back(levels[static_cast<size_t>(i * 7 / 5) % levels.size()]);
    }
    return p;
}

Picture two_colours(Colour a, Colour b) {
    Picture p;
    p.width = 12;
    p.height = 6;
    for (int32_t i = 0; i < 72; ++i) {
        const Colour& c = i % 5 < 2 ? a : b;
        p.samples.insert(p.samples.end(), {c.r, c.g, c.b});
    }
    return p;
}

// Luminance as documented: 0.299 R + 0.587 G + 0.114 B.
double luminance(const Colour& c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

// --- --depth 1 --------------------------------------------------------------

struct OneBitCase {
    const char* name;
    Picture source;
    friend void PrintTo(const OneBitCase& c, std::ostream* os) { *os << c.name; }
};

class DepthOne : public ::testing::TestWithParam<OneBitCase> {};

// The page is black and white whatever the picture: palette black then
// white, and without dithering each pixel is white exactly when its
// luminance is at least half.
TEST_P(DepthOne, IsBlackAndWhiteByLuminance) {
    TempDir dir;
    const Picture& source = GetParam().source;
    write_png(dir.file("a.png"), source);
    for (const char* dither : {"fs", "none"}) {
        SCOPED_TRACE(dither);
        run_ok(
            {"convert", "--depth", "1", "--dither", dither, dir.file("a.png"), dir.file("b.pcx")});
        EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 1);
        EXPECT_THAT(header_palette(dir.file("b.pcx"), 2), ElementsAre(kBlack, kWhite));
        run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
        const std::vector<Colour> out = colours(read_png(dir.file("c.png")));
        for (const Colour& c : out) ASSERT_TRUE(c == kBlack || c == kWhite);
        if (std::string(dither) != "none") continue;
        const std::vector<Colour> in = colours(source);
        for (size_t i = 0; i < in.size(); ++i) {
            const double y = luminance(in[i]);
            if (y > 127.0 && y < 128.5) continue;  // rounding decides at the edge
            EXPECT_EQ(out[i], y >= 128 ? kWhite : kBlack) << "pixel " << i;
        }
    }
}

const OneBitCase kOneBitCases[] = {
    // A grey scan of two levels, 89 and 230: black and white, not the greys.
    {"GreyScan", grey_levels(20, 6, {89, 230})},
    {"RedOnBlue", two_colours({200, 30, 30}, {20, 20, 160})},
    {"Photo", rgb_picture(33, 17, 4)},
    {"PaletteImage", indexed_picture(15, 6, 4, test_palette(16))},
};

INSTANTIATE_TEST_SUITE_P(Tool, DepthOne, ::testing::ValuesIn(kOneBitCases), CaseName());

// Floyd-Steinberg spreads each grey over black and white pixels in its
// proportion: a flat grey of level g comes out about g/255 white.
TEST(DepthOneDither, FlatGreysKeepTheirBrightness) {
    TempDir dir;
    for (const uint16_t level : {uint16_t{40}, uint16_t{128}, uint16_t{200}}) {
        SCOPED_TRACE(level);
        write_png(dir.file("a.png"), grey_levels(64, 32, {level}));
        run_ok({"convert", "--depth", "1", dir.file("a.png"), dir.file("b.pcx")});
        run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
        const std::vector<Colour> out = colours(read_png(dir.file("c.png")));
        double white = 0;
        for (const Colour& c : out) white += c == kWhite ? 1 : 0;
        EXPECT_NEAR(white / static_cast<double>(out.size()), level / 255.0, 0.03);
    }
}

// The fitted pair is still there, under its own option: the grey scan
// keeps its two greys at 1 bit.
TEST(TwoColours, KeepsTheTwoColoursOfThePicture) {
    TempDir dir;
    const Picture scan = grey_levels(20, 6, {89, 230});
    write_png(dir.file("a.png"), scan);
    run_ok({"convert", "--two-colours", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 1);
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), colours(scan));
    // Only with 1 bit, and only for PCX.
    EXPECT_EQ(run_tool({"convert", "--two-colours", "--depth", "8", "a.png", "b.pcx"}).exit_code,
              2);
    EXPECT_EQ(run_tool({"convert", "--two-colours", "a.png", "b.png"}).exit_code, 2);
}

// --- the automatic depth ------------------------------------------------------

struct AutoCase {
    const char* name;
    Picture source;
    int64_t depth;
    friend void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }
};

class AutoDepth : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoDepth, OneBitOnlyForBlackAndWhiteAndNeverFour) {
    TempDir dir;
    write_png(dir.file("a.png"), GetParam().source);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), GetParam().depth);
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), colours(GetParam().source));
}

Picture all_white() {
    return two_colours(kWhite, kWhite);
}

const AutoCase kAutoCases[] = {
    {"BlackAndWhiteRgb", two_colours(kBlack, kWhite), 1},
    {"BlackAndWhitePalette", indexed_picture(13, 4, 1, {kBlack, kWhite}), 1},
    {"WhiteOnly", all_white(), 1},
    {"BlackAndWhiteGrey", grey_levels(9, 3, {0, 255}), 1},
    {"RedOnBlue", two_colours({200, 30, 30}, {20, 20, 160}), 8},
    {"TwoGreys", grey_levels(9, 3, {89, 230}), 8},
    {"TwoColourPalette", indexed_picture(13, 4, 1, test_palette(2)), 8},
    {"SixteenColours", few_colours_picture(40, 6, 16), 8},
    {"SixteenColourPalette", indexed_picture(13, 4, 4, test_palette(16)), 8},
    {"ManyColours", rgb_picture(37, 11, 7), 24},
};

INSTANTIATE_TEST_SUITE_P(Tool, AutoDepth, ::testing::ValuesIn(kAutoCases), CaseName());

// PBM input streams straight to a 1-bit page.
TEST(AutoDepthPnm, PbmIsOneBit) {
    TempDir dir;
    write_text(dir.file("a.pbm"), "P1\n5 2\n1 0 1 0 1\n0 1 0 1 0\n");
    run_ok({"convert", dir.file("a.pbm"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 1);
}

// Asked for, 4 bits is still written, and -v says why each depth was taken.
TEST(AutoDepthAsked, FourBitsWhenAskedAndTheReasonWithVerbose) {
    TempDir dir;
    write_png(dir.file("a.png"), few_colours_picture(40, 6, 16));
    const RunResult asked =
        run_ok({"-v", "convert", "--depth", "4", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 4);
    EXPECT_THAT(asked.err, HasSubstr("b.pcx: 4 bits: 16 colours, exact palette"));
    const RunResult left = run_ok({"-v", "convert", dir.file("a.png"), dir.file("c.pcx")});
    EXPECT_THAT(left.err, HasSubstr("c.pcx: 8 bits: 16 colours, exact palette"));
}

TEST(AutoDepthAsked, HelpSaysWhichReadersCannotOpenFourBits) {
    const std::string help = run_ok({"convert", "--help"}).out;
    EXPECT_THAT(help, HasSubstr("Pillow"));
    EXPECT_THAT(help, HasSubstr("4-bit pages"));
}

}  // namespace
}  // namespace pcxflt::tool_test
