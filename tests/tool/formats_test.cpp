// Guards against misread or miswritten pixels in each file variant pcxtool
// reads and writes: every PNM form, grey and packed PNGs, and PCX pages of
// every plane layout the module delivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::PcxBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Gives a grey level the same type as a colour pixel, so grey and colour expectations can share
// one comparison.
Colour grey(uint8_t v) {
    return {v, v, v};
}

// --- PNM input ----------------------------------------------------------------

struct PnmInputCase {
    const char* name;
    // Held as std::string with its own length because the raw forms contain zero bytes, which a C
    // string would be cut at.
    std::string content;
    std::vector<Colour> expected;  // 3 x 2 pixels, row by row
    // Cases leave this false unless they set it, and the test compares it both ways, so an alpha
    // note on an opaque picture fails as surely as a missing one.
    bool composited = false;       // a note about alpha is expected
    friend void PrintTo(const PnmInputCase& c, std::ostream* os) { *os << c.name; }
};

// Raw PNM samples above MAXVAL 255 take two bytes, high byte first: 257 * 9 = 2313 = 0x0909
// becomes 09 09. The value must fit in 16 bits, since higher bits are dropped.
std::string two_bytes(unsigned v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// A 1 is black in PBM but white in PAM's BLACKANDWHITE. The PBM cases therefore write 101/010 and
// the PAM case 010/101 for this same picture. It must stay defined above the table that copies it.
const std::vector<Colour> kBits = {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite};

// The expected levels are samples scaled to 0..255. At MAXVAL 15 a 5 gives 5 * 255 / 15 = 85; at
// 65535 a 32767 gives 127.498, so 127. Raw PBM rows start on a fresh byte: 0xA0 is 101 and five
// pad bits. Red at alpha 0x80 over white keeps red at 255 and lifts green and blue to 255 - 128 =
// 127. Literals holding zero bytes need their explicit length, which must be changed along with
// the data.
const PnmInputCase kPnmInputs[] = {
    {"PlainPbm", "P1\n# comment\n3 2\n1 0 1\n0 1 0\n", kBits},
    {"PlainPbmWithoutSpaces", "P1 3 2 101010", kBits},
    {"RawPbm", "P4\n3 2\n" + std::string{'\xA0', '\x40'}, kBits},
    {"PlainPgmMaxval15",
     "P2\n3 2\n15\n0 15 5\n10 3 1\n",
     {grey(0), grey(255), grey(85), grey(170), grey(51), grey(17)}},
    {"RawPgm",
     "P5 3 2 255\n" + std::string{'\x00', '\x10', '\x20', '\x30', '\x40', '\x50'},
     {grey(0), grey(0x10), grey(0x20), grey(0x30), grey(0x40), grey(0x50)}},
    {"RawPgmSixteenBits",
     "P5\n3 2\n65535\n" + two_bytes(0) + two_bytes(65535) + two_bytes(257 * 9) +
         two_bytes(257 * 200) + two_bytes(32767) + two_bytes(1),
     {grey(0), grey(255), grey(9), grey(200), grey(127), grey(0)}},
    {"PlainPpm",
     "P3\n3 2 255\n255 0 0  0 255 0  0 0 255\n1 2 3  4 5 6  7 8 9\n",
     {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
    {"RawPpm",
     "P6\n3 2\n255\n" +
         std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12",
                     18),
     {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}}},
    {"PamBlackAndWhite",
     "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
         std::string("\x00\x01\x00\x01\x00\x01", 6),
     kBits},
    {"PamGrey",
     "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
         std::string("\x00\x11\x22\x33\x44\x55", 6),
     {grey(0), grey(0x11), grey(0x22), grey(0x33), grey(0x44), grey(0x55)}},
    {"PamRgbAlpha",
     "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
         std::string("\x00\x00\x00\xFF"
                     "\x00\x00\x00\x00"
                     "\xFF\x00\x00\x80"
                     "\x10\x20\x30\xFF"
                     "\x10\x20\x30\xFF"
                     "\x10\x20\x30\xFF",
                     24),
     {kBlack, kWhite, {255, 127, 127}, {16, 32, 48}, {16, 32, 48}, {16, 32, 48}},
     true},
};

class PnmInput : public ::testing::TestWithParam<PnmInputCase> {};

// Each form is stored under the same .pnm name, PAM included, so the extension cannot tell the
// reader which form it has. The result is read back as PNG, which keeps the tool's PNM writer out
// of the comparison.
TEST_P(PnmInput, ReadsEveryPixelThroughPcx) {
    TempDir dir;
    write_text(dir.file("in.pnm"), GetParam().content);
    const RunResult r = run_ok({"convert", dir.file("in.pnm"), dir.file("a.pcx")});
    // The left side is whether the note was printed, so this is one check for both the cases with
    // alpha and those without.
    EXPECT_EQ(r.err.find("composited onto white") != std::string::npos, GetParam().composited)
        << r.err;
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.png")});
    EXPECT_EQ(colours(read_png(dir.file("b.png"))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, PnmInput, ::testing::ValuesIn(kPnmInputs), CaseName());

// --- PNM output ---------------------------------------------------------------

struct PnmOutputCase {
    const char* name;
    Picture source;
    const char* output;  // file name
    const char* magic;
    // Empty for the other forms; the test compares it in each case, so read_pnm has to leave the
    // string empty for them.
    const char* tuple;  // PAM only
    friend void PrintTo(const PnmOutputCase& c, std::ostream* os) { *os << c.name; }
};

// Fifteen different levels, 0, 17, ... 238, one for each of the 5 x 3 pixels, so a moved or
// repeated pixel changes the result. With more than two levels the picture cannot pass for black
// and white.
Picture grey_picture() {
    Picture p;
    p.width = 5;
    p.height = 3;
    p.kind = Picture::Kind::Grey;
    for (int i = 0; i < 15; ++i) p.samples.push_back(static_cast<uint16_t>(i * 17));
    return p;
}

const std::vector<Colour> kBlackWhite = {kBlack, kWhite};

// With .pnm the picture decides between P4, P5 and P6, while .ppm forces P6 even on two colours.
// With .pam the magic is P7 and the picture decides the tuple type. Width 11 at one bit ends
// inside a byte, leaving five pad bits in a packed row.
const PnmOutputCase kPnmOutputs[] = {
    {"BlackWhiteIsPbm", indexed_picture(11, 3, 1, kBlackWhite), "o.pnm", "P4", ""},
    {"GreyIsPgm", grey_picture(), "o.pgm", "P5", ""},
    {"ColourIsPpm", indexed_picture(7, 4, 4, test_palette(16)), "o.pnm", "P6", ""},
    {"TrueColourIsPpm", rgb_picture(9, 9, 3), "o.pnm", "P6", ""},
    {"PpmNameForcesPpm", indexed_picture(11, 3, 1, kBlackWhite), "o.ppm", "P6", ""},
    {"PamBlackWhite", indexed_picture(11, 3, 1, kBlackWhite), "o.pam", "P7", "BLACKANDWHITE"},
    {"PamGrey", grey_picture(), "o.pam", "P7", "GRAYSCALE"},
    {"PamColour", rgb_picture(4, 4, 1), "o.pam", "P7", "RGB"},
};

class PnmOutput : public ::testing::TestWithParam<PnmOutputCase> {};

// Through a PCX page first: rows delivered by the module are what is written.
TEST_P(PnmOutput, ChoosesTheFormAndKeepsThePixels) {
    const PnmOutputCase& c = GetParam();
    TempDir dir;
    // The source is written as PNG, so the PNM under test is the only PNM in the chain.
    write_png(dir.file("a.png"), c.source);
    run_ok({"convert", dir.file("a.png"), dir.file("a.pcx")});
    run_ok({"convert", dir.file("a.pcx"), dir.file(c.output)});
    std::string magic;
    std::string tuple;
    const Picture out = read_pnm(dir.file(c.output), &magic, &tuple);
    EXPECT_EQ(magic, c.magic);
    EXPECT_EQ(tuple, c.tuple);
    // Compared as colours, not samples, because an indexed source may come back as RGB triples.
    EXPECT_EQ(colours(out), colours(c.source));
}

INSTANTIATE_TEST_SUITE_P(Tool, PnmOutput, ::testing::ValuesIn(kPnmOutputs), CaseName());

// The name out.data suggests no PNM form, so the option alone has to select it; the grey picture
// then decides on P5. Here the PNG is converted without a PCX page in between.
TEST(PnmOutputTo, ToOptionOverridesTheName) {
    TempDir dir;
    write_png(dir.file("a.png"), grey_picture());
    run_ok({"convert", "--to", "pnm", dir.file("a.png"), dir.file("out.data")});
    std::string magic;
    // This call also fills magic, so the check of it has to come after.
    EXPECT_EQ(colours(read_pnm(dir.file("out.data"), &magic)), colours(grey_picture()));
    EXPECT_EQ(magic, "P5");
}

// --- PNG input ---------------------------------------------------------------

struct GreyPngCase {
    const char* name;
    int bit_depth;
    friend void PrintTo(const GreyPngCase& c, std::ostream* os) { *os << c.name; }
};

class GreyPng : public ::testing::TestWithParam<GreyPngCase> {};

// Sends 32 grey samples of each PNG bit depth through a PCX page and expects the same colours in a
// PGM. Low depths have to be stretched, so that the top level becomes 255, and 16-bit samples
// reduced to eight bits.
TEST_P(GreyPng, LevelsAreSpreadOverTheFullRange) {
    TempDir dir;
    const int depth = GetParam().bit_depth;
    Picture p;
    p.width = 16;
    p.height = 2;
    p.kind = Picture::Kind::Grey;
    p.bit_depth = depth;
    // The highest level of the depth: 1, 3, 15, 255 or 65535.
    const unsigned top = (1u << depth) - 1;
    // The multiplier is odd and the modulus a power of two, so samples repeat only after top + 1
    // steps. Up to four bits each level occurs; at 8 and 16 bits all 32 samples differ. The
    // unsigned product may wrap at 32 bits, which does not change the remainder. The count must
    // stay width * height.
    for (unsigned i = 0; i < 32; ++i)
        p.samples.push_back(static_cast<uint16_t>(i * 2654435761u % (top + 1)));
    write_png(dir.file("a.png"), p);
    run_ok({"convert", dir.file("a.png"), dir.file("a.pcx")});
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.pgm")});
    EXPECT_EQ(colours(read_pnm(dir.file("b.pgm"))), colours(p));
}

INSTANTIATE_TEST_SUITE_P(Tool, GreyPng,
                         ::testing::Values(GreyPngCase{"One", 1}, GreyPngCase{"Two", 2},
                                           GreyPngCase{"Four", 4}, GreyPngCase{"Eight", 8},
                                           GreyPngCase{"Sixteen", 16}),
                         CaseName());

TEST(GreyAlphaPng, IsCompositedOntoWhite) {
    TempDir dir;
    Picture p;
    p.width = 3;
    p.height = 1;
    p.kind = Picture::Kind::GreyAlpha;
    // Samples are pairs of grey and alpha. The last pixel is 100 * 51 / 255 + 255 * 204 / 255 = 20
    // + 204 = 224. The clear pixel has grey 0, so a path that ignored alpha would give black where
    // white is expected.
    p.samples = {0, 255, 0, 0, 100, 51};  // opaque black, clear, 20 % of 100
    write_png(dir.file("a.png"), p);
    const RunResult r = run_ok({"convert", dir.file("a.png"), dir.file("b.pgm")});
    EXPECT_THAT(r.err, HasSubstr("composited onto white"));
    EXPECT_THAT(colours(read_pnm(dir.file("b.pgm"))), ElementsAre(kBlack, kWhite, grey(224)));
}

// PNG to PNM directly, without the module in between.
TEST(PngToPnm, PaletteImageBecomesPpm) {
    TempDir dir;
    const Picture p = indexed_picture(6, 5, 2, test_palette(4));
    write_png(dir.file("a.png"), p);
    run_ok({"convert", dir.file("a.png"), dir.file("b.pnm")});
    // The PPM has no palette, so both sides are compared after looking the indices up.
    EXPECT_EQ(colours(read_pnm(dir.file("b.pnm"))), colours(p));
}

// --- PCX pages of each layout --------------------------------------------------

TEST(PcxLayouts, TwoPlanesOfOneBitGiveTwoBitIndices) {
    TempDir dir;
    // Plane 0 gives bit 0 of each index, plane 1 bit 1.
    const Bytes page = PcxBuilder()
                           .BitsPerPixel(1)
                           .NPlanes(2)
                           .Size(8, 1)
                           .BytesPerLine(2)
                           .ColorMapEntry(0, 10, 20, 30)
                           .ColorMapEntry(1, 40, 50, 60)
                           .ColorMapEntry(2, 70, 80, 90)
                           .ColorMapEntry(3, 100, 110, 120)
                           .Rows({{0x0F, 0x00}, {0x33, 0x00}})
                           .Build();
    write_file(dir.file("a.pcx"), page);
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.png")});
    const Picture out = read_png(dir.file("b.png"));
    EXPECT_EQ(out.bit_depth, 2);
    // Plane 0 is 00001111 and plane 1 is 00110011. Pixel 2 has bits 0 and 1, giving 0 + 2 = 2, and
    // pixel 4 has 1 and 0, giving 1. Swapped planes would exchange the 1s and 2s. The second byte
    // of each plane line is padding and must add no pixels.
    EXPECT_THAT(out.samples, ElementsAre(0, 0, 2, 2, 1, 1, 3, 3));
    // ElementsAre also fixes the length: four entries, in header order, with no filler after them.
    EXPECT_THAT(out.palette, ElementsAre(Colour{10, 20, 30}, Colour{40, 50, 60}, Colour{70, 80, 90},
                                         Colour{100, 110, 120}));
}

TEST(PcxLayouts, ThreePlanesOfEightBitsAreRedGreenBlue) {
    TempDir dir;
    // The three rows are the plane lines of a single scan line. Pixel 0 takes the first byte of
    // each, 0x10, 0x20 and 0x30. All six bytes differ, so a swapped plane or column shows.
    const Bytes page = PcxBuilder()
                           .NPlanes(3)
                           .Size(2, 1)
                           .BytesPerLine(2)
                           .Rows({{0x10, 0x11}, {0x20, 0x21}, {0x30, 0x31}})
                           .Build();
    write_file(dir.file("a.pcx"), page);
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.ppm")});
    EXPECT_THAT(colours(read_pnm(dir.file("b.ppm"))),
                ElementsAre(Colour{0x10, 0x20, 0x30}, Colour{0x11, 0x21, 0x31}));
}

TEST(PcxLayouts, VersionThreeUsesTheHostsDefaultPalette) {
    TempDir dir;
    // The header entries are decoys: using them would give the greys 9 and 99. With the default
    // palette a set bit is white, so 0xF0 gives four white pixels and then four black.
    const Bytes page = PcxBuilder()
                           .Version(3)
                           .BitsPerPixel(1)
                           .Size(8, 1)
                           .BytesPerLine(2)
                           .ColorMapEntry(0, 9, 9, 9)
                           .ColorMapEntry(1, 99, 99, 99)
                           .Rows({{0xF0, 0x00}})
                           .Build();
    write_file(dir.file("a.pcx"), page);
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.pnm")});
    std::string magic;
    EXPECT_THAT(colours(read_pnm(dir.file("b.pnm"), &magic)),
                ElementsAre(kWhite, kWhite, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack));
    EXPECT_EQ(magic, "P4");
}

TEST(PcxLayouts, EdgeWindowAndOddBytesPerLine) {
    TempDir dir;
    // Window 2..4 x 5..6: 3 x 2 pixels, plane lines of 4 bytes (one spare).
    Bytes palette(768, 0);
    // Entry i is the red (i, 0, 0), so a palette read from the wrong offset shows in any entry but
    // the first.
    for (int i = 0; i < 256; ++i) palette[static_cast<size_t>(3 * i)] = static_cast<uint8_t>(i);
    const Bytes page = PcxBuilder()
                           .Window(2, 5, 4, 6)
                           .BytesPerLine(4)
                           .Rows({{1, 2, 3, 99}, {4, 5, 6, 99}})
                           .TrailingPalette(palette)
                           .Build();
    write_file(dir.file("a.pcx"), page);
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.png")});
    const Picture out = read_png(dir.file("b.png"));
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 2);
    // Both window edges are inclusive, so the width is 4 - 2 + 1 = 3. A 99 here would mean that
    // the spare byte of a line was taken for a pixel.
    EXPECT_THAT(out.samples, ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(out.palette[200], (Colour{200, 0, 0}));
}

// PCX to PCX goes through memory (HostInitBitmap's bitmap): a 2-bit page
// comes back as an 8-bit page with the same colours.
TEST(PcxLayouts, PcxToPcxKeepsEveryColour) {
    TempDir dir;
    // The same page as in the two-plane test above, which pins down its indices and palette; its
    // PNG can therefore serve as the reference here.
    const Bytes page = PcxBuilder()
                           .BitsPerPixel(1)
                           .NPlanes(2)
                           .Size(8, 1)
                           .BytesPerLine(2)
                           .ColorMapEntry(0, 10, 20, 30)
                           .ColorMapEntry(1, 40, 50, 60)
                           .ColorMapEntry(2, 70, 80, 90)
                           .ColorMapEntry(3, 100, 110, 120)
                           .Rows({{0x0F, 0x00}, {0x33, 0x00}})
                           .Build();
    write_file(dir.file("a.pcx"), page);
    run_ok({"convert", dir.file("a.pcx"), dir.file("b.pcx")});
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("b.pcx")}).out, "bits_per_pixel"),
                ElementsAre(8));
    run_ok({"convert", dir.file("a.pcx"), dir.file("a.png")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("b.png")});
    // The pages differ in depth, so their indices need not match; the colours must.
    EXPECT_EQ(colours(read_png(dir.file("b.png"))), colours(read_png(dir.file("a.png"))));
}

// Grey levels: the depth asked for keeps them as they are; without one,
// the levels in use decide.
TEST(PnmInputDepth, GreyLevelsAndTheDepthAskedFor) {
    TempDir dir;
    // Just two levels occur, black and white, so one bit is enough when no depth is given.
    write_text(dir.file("two.pgm"), "P2\n4 1\n255\n0 255 255 0\n");
    run_ok({"convert", dir.file("two.pgm"), dir.file("auto.pcx")});
    run_ok({"convert", "--depth", "8", dir.file("two.pgm"), dir.file("eight.pcx")});
    EXPECT_THAT(
        json_numbers(run_ok({"info", "--json", dir.file("auto.pcx"), dir.file("eight.pcx")}).out,
                     "bits_per_pixel"),
        ElementsAre(1, 8));
    run_ok({"convert", dir.file("eight.pcx"), dir.file("eight.png")});
    const Picture eight = read_png(dir.file("eight.png"));
    // Packing the levels in use would give 0, 1, 1, 0 instead; the colours alone would not reveal
    // that, hence both checks.
    EXPECT_THAT(eight.samples, ElementsAre(0, 255, 255, 0));  // indices are the grey levels
    EXPECT_THAT(colours(eight), ElementsAre(kBlack, kWhite, kWhite, kBlack));
}

}  // namespace
}  // namespace pcxflt::tool_test
