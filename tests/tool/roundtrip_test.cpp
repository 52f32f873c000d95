// Guards against pixels, palettes or resolutions changing on the way from
// PNG through PCX and DCX and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the real pcxtool over generated pictures and checks what comes back. The usual path is a
// Picture written as a PNG into a fresh TempDir, converted to PCX or DCX, converted back to PNG
// and read again; a step reads the file an earlier one wrote, so the order matters. Where indices
// must survive, the samples are compared; where a picture may change between truecolour, grey and
// palette, colours() is compared instead. A palette can come back longer than its source, so
// prefix cuts it to the source's length first, or leaves it whole when it is shorter.
std::vector<Colour> prefix(const std::vector<Colour>& palette, size_t n) {
    return {palette.begin(),
            palette.begin() + static_cast<std::ptrdiff_t>(std::min(n, palette.size()))};
}

// --- indexed images keep their indices and palette ----------------------------

struct IndexedCase {
    const char* name;
    int32_t width;
    int32_t height;
    int png_depth;      // bits of the source PNG
    int entries;        // its palette size
    const char* depth;  // --depth, or "" for the automatic choice
    int pcx_depth;      // the depth the PCX page gets
    // GoogleTest finds this through argument-dependent lookup and prints the case's name on a
    // failure, instead of a dump of the struct's bytes.
    friend void PrintTo(const IndexedCase& c, std::ostream* os) { *os << c.name; }
};

class IndexedRoundTrip : public ::testing::TestWithParam<IndexedCase> {};

TEST_P(IndexedRoundTrip, KeepsIndicesAndPalette) {
    const IndexedCase& c = GetParam();
    TempDir dir;
    const Picture source = indexed_picture(c.width, c.height, c.png_depth, test_palette(c.entries));
    write_png(dir.file("a.png"), source);
    std::vector<std::string> args = {"convert", dir.file("a.png"), dir.file("b.pcx")};
    // The option goes in right after the subcommand, giving convert --depth 4 a.png b.pcx. An
    // empty depth adds nothing, which leaves the choice to the tool.
    if (*c.depth != '\0') args.insert(args.begin() + 1, {"--depth", c.depth});
    run_ok(args);
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), c.pcx_depth);

    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    EXPECT_EQ(back.kind, Picture::Kind::Palette);
    // The PNG takes its depth from the PCX page, not from the source: a 4-bit source written at 8
    // bits returns as an 8-bit PNG.
    EXPECT_EQ(back.bit_depth, c.pcx_depth);
    // Samples are palette indices, one per pixel, so they compare equal even when the depth went
    // from 4 to 8 bits.
    EXPECT_EQ(back.samples, source.samples);
    // A PCX palette always has 2^depth entries; the source's come first.
    EXPECT_EQ(back.palette.size(), size_t{1} << c.pcx_depth);
    // For FourBitShortPalette the page has 16 entries and the source 11, so only the first 11 are
    // compared and the filler colours are left open.
    EXPECT_EQ(prefix(back.palette, source.palette.size()), source.palette);
}

// Without --depth, palettes that are not black and white are written at 8
// bits, which every reader opens and shows in their colours.
const IndexedCase kIndexedCases[] = {
    {"OneBitColours", 17, 5, 1, 2, "", 8},
    {"TwoBitsGoToEight", 13, 7, 2, 4, "", 8},
    {"FourBit", 15, 6, 4, 16, "", 8},
    {"FourBitAskedForFour", 15, 6, 4, 16, "4", 4},  // odd width: a pad nibble
    {"FourBitShortPalette", 8, 8, 4, 11, "4", 4},
    {"EightBit", 33, 9, 8, 256, "", 8},
    {"EightBitShortPalette", 20, 5, 8, 100, "", 8},
    {"FourBitAskedForEight", 10, 4, 4, 16, "8", 8},
    {"EightBitFewIndicesAskedForFour", 12, 4, 8, 16, "4", 4},  // every index below 16
};

// GoogleTest needs the suffixes from CaseName() to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Tool, IndexedRoundTrip, ::testing::ValuesIn(kIndexedCases), CaseName());

// --- truecolour -------------------------------------------------------------

TEST(TrueColourRoundTrip, ManyColoursGiveIdentical24BitPixels) {
    TempDir dir;
    // 37 x 11 gives 407 pixels, room for more than the 256 colours a palette can hold. A picture
    // with fewer colours would be written at 8 bits and fail the depth check below.
    const Picture source = rgb_picture(37, 11, 7);
    write_png(dir.file("a.png"), source);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 24);
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    EXPECT_EQ(back.kind, Picture::Kind::Rgb);
    EXPECT_EQ(back.bit_depth, 8);
    EXPECT_EQ(back.samples, source.samples);
}

TEST(TrueColourRoundTrip, InterlacedSixteenBitSourceIsReducedToEightBits) {
    TempDir dir;
    Picture source = rgb_picture(19, 13, 9);
    source.bit_depth = 16;
    source.interlaced = true;
    // Multiplying by 257 repeats the byte in both halves of the sample. The largest, 255 * 257 =
    // 65535, still fits in 16 bits.
    for (uint16_t& s : source.samples) s = static_cast<uint16_t>(s * 257);  // 0xAB -> 0xABAB
    write_png(dir.file("a.png"), source);
    // The depth has to be forced: 19 x 13 is only 247 pixels, so the automatic choice would be a
    // palette page and the samples read back would be indices.
    run_ok({"convert", "--depth", "24", dir.file("a.png"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    // Fatal on a mismatch, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(back.samples.size(), source.samples.size());
    for (size_t i = 0; i < back.samples.size(); ++i) {
        // The source samples are exact multiples of 257, so cutting off the low byte and rounding
        // to nearest both give the same 8-bit value.
        ASSERT_EQ(back.samples[i], source.samples[i] / 257) << "sample " << i;
    }
}

struct FewColoursCase {
    const char* name;
    int colours;
    int pcx_depth;
    friend void PrintTo(const FewColoursCase& c, std::ostream* os) { *os << c.name; }
};

class FewColours : public ::testing::TestWithParam<FewColoursCase> {};

// A truecolour image of at most 256 colours gets an exact palette at 8
// bits.
TEST_P(FewColours, ExactPaletteAtTheSmallestDepth) {
    TempDir dir;
    const Picture source = few_colours_picture(40, 12, GetParam().colours);
    write_png(dir.file("a.png"), source);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), GetParam().pcx_depth);
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    // The source is truecolour and the result has a palette, so their samples cannot be compared
    // directly; the colour of each pixel can, whatever order the palette has.
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), colours(source));
}

// The counts sit on both sides of what 1 and 4 bits can hold (2 and 3, 16 and 17). The expected
// depth stays 8 throughout, so a smaller depth that would fit must not be chosen for colours.
const FewColoursCase kFewColourCases[] = {
    {"Two", 2, 8},  // two colours, neither black nor white
    {"Three", 3, 8}, {"Sixteen", 16, 8}, {"Seventeen", 17, 8}, {"TwoHundredFifty", 250, 8},
};
INSTANTIATE_TEST_SUITE_P(Tool, FewColours, ::testing::ValuesIn(kFewColourCases), CaseName());

TEST(FewColoursGrey, TwoGreyLevelsMakeOneBitPage) {
    TempDir dir;
    Picture grey;
    grey.width = 10;
    grey.height = 4;
    grey.kind = Picture::Kind::Grey;
    // Every third pixel is white. With rows of 10 the pattern shifts from one row to the next, and
    // a row does not fill a whole number of bytes at 1 bit per pixel.
    for (int i = 0; i < 40; ++i) grey.samples.push_back(i % 3 == 0 ? 255 : 0);
    write_png(dir.file("a.png"), grey);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_EQ(pcx_depth(dir.file("b.pcx")), 1);
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), colours(grey));
}

// The format stores a white-on-black pair as black-on-white with every row
// complemented: the indices change, the colours do not.
TEST(FewColoursGrey, WhiteThenBlackPaletteKeepsEveryColour) {
    TempDir dir;
    const Picture source = indexed_picture(11, 5, 1, {{255, 255, 255}, {0, 0, 0}});
    write_png(dir.file("a.png"), source);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    // ElementsAre also fixes the order and the count: black first, then white, and nothing more.
    // The samples are left out of the test, since index 0 was white in the source and white is now
    // index 1.
    EXPECT_THAT(back.palette, ElementsAre(Colour{0, 0, 0}, Colour{255, 255, 255}));
    EXPECT_EQ(colours(back), colours(source));
}

// --- alpha ------------------------------------------------------------------

uint8_t over_white(unsigned c, unsigned a) {
    // Adding 127 before the division rounds to the nearest value. For c = 20 and a = 23 the sum is
    // 460 + 59160 = 59620, and 59747 / 255 gives 234, where plain truncation would give 233. Alpha
    // 0 gives 255 and alpha 255 gives c back unchanged.
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

TEST(Alpha, RgbaIsCompositedOntoWhiteWithANote) {
    TempDir dir;
    Picture source;
    source.width = 4;
    source.height = 3;
    source.kind = Picture::Kind::Rgba;
    std::vector<Colour> expected;
    // With i up to 11 all four channels stay within 0 to 255; alpha climbs from 0 to 253. Pixel 0
    // is fully transparent and must come out white although its green is 200.
    for (int i = 0; i < 12; ++i) {
        const auto r = static_cast<uint16_t>(i * 20);
        const auto g = static_cast<uint16_t>(200 - i * 10);
        const auto b = static_cast<uint16_t>(i * 7);
        const auto a = static_cast<uint16_t>(i * 23);
        source.samples.insert(source.samples.end(), {r, g, b, a});
        expected.push_back({over_white(r, a), over_white(g, a), over_white(b, a)});
    }
    write_png(dir.file("a.png"), source);
    // Twelve pixels would fit a palette, so the depth is forced to keep this test on 24-bit
    // output. The result is kept because the note arrives on stderr while the exit code is still
    // 0.
    const RunResult r = run_ok({"convert", "--depth", "24", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_THAT(r.err, HasSubstr("a.png: note: transparency composited onto white"));
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), expected);
}

TEST(Alpha, TransparentPaletteEntriesKeepTheirIndices) {
    TempDir dir;
    Picture source = indexed_picture(6, 6, 4, test_palette(16));
    // Only three alphas for sixteen entries: PNG lets the list be shorter than the palette and
    // treats the remaining entries as opaque.
    source.palette_alpha = {0, 128, 255};
    write_png(dir.file("a.png"), source);
    const RunResult r = run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_THAT(r.err, HasSubstr("note: transparent palette entries composited onto white"));
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    // Compositing may change palette colours but not indices, so an entry that turns white must
    // not be merged with another one.
    EXPECT_EQ(back.samples, source.samples);
    const Colour& c1 = source.palette[1];
    EXPECT_EQ(back.palette[0], (Colour{255, 255, 255}));
    EXPECT_EQ(back.palette[1],
              (Colour{over_white(c1.r, 128), over_white(c1.g, 128), over_white(c1.b, 128)}));
    EXPECT_EQ(back.palette[2], source.palette[2]);
}

// --- resolution -------------------------------------------------------------

TEST(Resolution, PhysTravelsThroughPcxAndDpiOverridesIt) {
    TempDir dir;
    Picture source = indexed_picture(8, 8, 8, test_palette(256));
    // PNG stores whole pixels per metre, and 150 dpi is about 5905.5 of them, so the value has to
    // survive rounding on the way out and back.
    source.dpi = 150;
    write_png(dir.file("a.png"), source);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    const std::string info = run_ok({"info", "--json", dir.file("b.pcx")}).out;
    EXPECT_THAT(json_numbers(info, "x_dpi"), ElementsAre(150));
    EXPECT_THAT(json_numbers(info, "y_dpi"), ElementsAre(150));
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(read_png(dir.file("c.png")).dpi, 150);

    // The override is tried in both directions: here on the way to PCX, below on the way to PNG.
    // Both inputs carry 150, so neither 300 nor 72 can come from the file.
    run_ok({"convert", "--dpi", "300", dir.file("a.png"), dir.file("d.pcx")});
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("d.pcx")}).out, "x_dpi"),
                ElementsAre(300));
    run_ok({"convert", "--dpi", "72", dir.file("b.pcx"), dir.file("e.png")});
    EXPECT_EQ(read_png(dir.file("e.png")).dpi, 72);
}

// --- DCX --------------------------------------------------------------------

TEST(DcxRoundTrip, PagesBuiltFromPngsComeBackOneFilePerPage) {
    TempDir dir;
    const std::vector<Picture> sources = {
        indexed_picture(9, 4, 1, test_palette(2)), indexed_picture(12, 7, 4, test_palette(16)),
        rgb_picture(21, 15, 4), indexed_picture(30, 2, 8, test_palette(256)),  // 315 colours
    };
    std::vector<std::string> args = {"convert"};
    // Builds convert in0.png ... in3.png all.dcx. The last name is the output, and the pages
    // follow the order of the inputs.
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string name = dir.file("in" + std::to_string(i) + ".png");
        write_png(name, sources[i]);
        args.push_back(name);
    }
    args.push_back(dir.file("all.dcx"));
    run_ok(args);
    // One number per page. The 1-bit and 4-bit sources have coloured palettes and are raised to 8
    // bits; the third has too many colours for a palette.
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("all.dcx")}).out, "bits_per_pixel"),
                ElementsAre(8, 8, 24, 8));

    run_ok({"convert", dir.file("all.dcx"), dir.file("page-%d.png")});
    for (size_t i = 0; i < sources.size(); ++i) {
        // The %d in the output name becomes the page number, which starts at 1, so sources[i] is
        // found in page i + 1.
        const Picture back = read_png(dir.file("page-" + std::to_string(i + 1) + ".png"));
        EXPECT_EQ(colours(back), colours(sources[i])) << "page " << i + 1;
        EXPECT_EQ(back.width, sources[i].width);
    }
    // One page alone, and a DCX input among several inputs (all its pages).
    run_ok({"convert", "--page", "3", dir.file("all.dcx"), dir.file("three.png")});
    // --page counts from 1 as well, so page 3 is sources[2], the truecolour picture.
    EXPECT_EQ(colours(read_png(dir.file("three.png"))), colours(sources[2]));
    // Four pages from all.dcx and one from in0.png make five, numbered anew in the output.
    run_ok({"convert", dir.file("all.dcx"), dir.file("in0.png"), dir.file("five.dcx")});
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("five.dcx")}).out, "page"),
                ElementsAre(1, 2, 3, 4, 5));
}

TEST(DcxRoundTrip, OneInputToADcxNameMakesASinglePageDcx) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(5, 5, 1));
    run_ok({"convert", dir.file("a.png"), dir.file("one.dcx")});
    const Bytes bytes = read_file(dir.file("one.dcx"));
    // A DCX header is a 4-byte signature and 1024 page offsets of 4 bytes, 4 + 4096 = 4100 bytes.
    // The check is fatal because the next line reads the first four bytes.
    ASSERT_GE(bytes.size(), 4100u);
    // The DCX signature 0x3ADE68B1, stored low byte first.
    EXPECT_THAT(Bytes(bytes.begin(), bytes.begin() + 4), ElementsAre(0xB1, 0x68, 0xDE, 0x3A));
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("one.dcx")}).out, "start"),
                ElementsAre(4100));
}

}  // namespace
}  // namespace pcxflt::tool_test
