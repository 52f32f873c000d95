// Guards against output types that do not follow the output name or --to:
// .pbm, .pgm and .ppm always give that type, converting what it cannot
// hold (with a note), and .pnm the smallest type that holds the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;
using ::testing::Not;

// Writes a known picture as PNG, has pcxtool convert it, and reads the PNM result back to check
// its type and pixels. A table drives OutputTypes: a row pairs a source and command line with the
// magic and note to expect, and says how the output pixels relate to the source. Expected greys
// are computed here from the source colours, not taken from the tool. Two separate tests cover the
// exact black and white threshold under -q, and the name a batch gives its output.
Picture grey_ramp_picture() {
    Picture p;
    p.width = 64;
    p.height = 4;
    p.kind = Picture::Kind::Grey;
    // Levels run from 0 to 252 in steps of 4 along a row; 256 samples make four equal rows.
    for (int i = 0; i < 256; ++i) p.samples.push_back(static_cast<uint16_t>(i % 64 * 4));
    return p;
}

// Integer luminance: the weights add up to 1000, and the 500 rounds to nearest. A grey maps to
// itself, while pure red 255 gives (76245 + 500) / 1000 = 76.
uint8_t grey_of(const Colour& c) {
    return static_cast<uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

enum class Expect { Same, Grey, BlackWhite };

struct TypeCase {
    const char* name;
    Picture source;
    std::vector<std::string> options;
    const char* output;
    const char* magic;
    Expect pixels;
    const char* note;  // "" for none
    friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
};

class OutputTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OutputTypes, FollowTheNameOrTo) {
    const TypeCase& c = GetParam();
    TempDir dir;
    write_png(dir.file("a.png"), c.source);
    std::vector<std::string> args = {"convert", dir.file("a.png"), dir.file(c.output)};
    // Options go in right after "convert", ahead of both file names: convert --to pgm a.png o.ppm.
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    const RunResult r = run_ok(args);
    if (*c.note != '\0') {
        EXPECT_THAT(r.err, HasSubstr(dir.file(c.output) + ": note: " + c.note));
    } else {
        // Without an expected note, standard error must be empty, so a stray warning fails the
        // case too.
        EXPECT_EQ(r.err, "");
    }
    std::string magic;
    const std::vector<Colour> out = colours(read_pnm(dir.file(c.output), &magic));
    EXPECT_EQ(magic, c.magic);
    const std::vector<Colour> in = colours(c.source);
    // Stops here on a size mismatch, since the loop indexes both vectors with one counter.
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (c.pixels == Expect::Same) {
            ASSERT_EQ(out[i], in[i]) << "pixel " << i;
        } else if (c.pixels == Expect::Grey) {
            const uint8_t g = grey_of(in[i]);
            ASSERT_EQ(out[i], (Colour{g, g, g})) << "pixel " << i;
        } else {
            // Dithering spreads error between pixels, so no single source pixel decides its
            // result; only the two allowed colours are checked.
            ASSERT_TRUE(out[i] == kBlack || out[i] == kWhite) << "pixel " << i;
        }
    }
}

// Names such as "o.out" and "o" give no PNM type, so there --to alone must decide; "--to=pbm" also
// covers the joined spelling.
const TypeCase kTypeCases[] = {
    {"ColourToPgm",
     rgb_picture(9, 5, 2),
     {},
     "o.pgm",
     "P5",
     Expect::Grey,
     "PGM holds grey levels only: colours converted by luminance"},
    {"PaletteToPgm",
     indexed_picture(9, 5, 4, test_palette(16)),
     {},
     "o.pgm",
     "P5",
     Expect::Grey,
     "PGM holds grey levels only"},
    {"ColourToPbm",
     rgb_picture(9, 5, 2),
     {},
     "o.pbm",
     "P4",
     Expect::BlackWhite,
     "PBM holds black and white only: luminance dithered by Floyd-Steinberg"},
    {"GreyToPbmThreshold",
     grey_ramp_picture(),
     {"--dither", "none"},
     "o.pbm",
     "P4",
     Expect::BlackWhite,
     "PBM holds black and white only: luminance thresholded at half brightness"},
    {"BlackWhiteToPgm",
     indexed_picture(9, 5, 1, {kBlack, kWhite}),
     {},
     "o.pgm",
     "P5",
     Expect::Same,
     ""},
    {"GreyToPpm", grey_ramp_picture(), {}, "o.ppm", "P6", Expect::Same, ""},
    {"GreyToPnm", grey_ramp_picture(), {}, "o.pnm", "P5", Expect::Same, ""},
    {"BlackWhiteToPbm",
     indexed_picture(9, 5, 1, {kBlack, kWhite}),
     {},
     "o.pbm",
     "P4",
     Expect::Same,
     ""},
    {"ToPgmOverridesTheName",
     rgb_picture(9, 5, 2),
     {"--to", "pgm"},
     "o.ppm",
     "P5",
     Expect::Grey,
     "PGM holds grey levels only: colours converted by luminance"},
    {"ToPpm",
     indexed_picture(9, 5, 1, {kBlack, kWhite}),
     {"--to", "ppm"},
     "o.out",
     "P6",
     Expect::Same,
     ""},
    {"ToPbm", grey_ramp_picture(), {"--to=pbm"}, "o", "P4", Expect::BlackWhite, "PBM holds"},
};

INSTANTIATE_TEST_SUITE_P(Tool, OutputTypes, ::testing::ValuesIn(kTypeCases), CaseName());

// Without dithering a grey becomes white from half brightness up; -q
// silences the note, not the conversion.
TEST(OutputTypesPbm, ThresholdAtHalfAndQuietNote) {
    TempDir dir;
    const Picture ramp = grey_ramp_picture();
    write_png(dir.file("a.png"), ramp);
    const RunResult r =
        run_ok({"-q", "convert", "--dither", "none", dir.file("a.png"), dir.file("o.pbm")});
    EXPECT_THAT(r.err, Not(HasSubstr("note")));
    const std::vector<Colour> out = colours(read_pnm(dir.file("o.pbm")));
    const std::vector<Colour> in = colours(ramp);
    for (size_t i = 0; i < in.size(); ++i) {
        // The ramp has levels on both sides of the limit: 124 must turn black and 128 white. Red
        // alone is enough, as a grey has equal channels.
        EXPECT_EQ(out[i], in[i].r >= 128 ? kWhite : kBlack) << "grey " << int(in[i].r);
    }
}

// A batch names its outputs by the type asked for.
TEST(OutputTypesBatch, ToPgmGivesPgmFiles) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(5, 5, 1));
    run_ok({"convert", "--to", "pgm", "--outdir", dir.file("out"), dir.file("a.png")});
    std::string magic;
    (void)read_pnm(dir.file("out/a.pgm"), &magic);
    EXPECT_EQ(magic, "P5");
}

}  // namespace
}  // namespace pcxflt::tool_test
