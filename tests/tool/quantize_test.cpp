// Guards against colour reduction that exceeds the target's colours, drifts
// far from the source, or ignores the dithering choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;

// A smooth two-way gradient: 4096 colours.
Picture gradient() {
    Picture p;
    p.width = 64;
    p.height = 64;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            p.samples.insert(p.samples.end(),
                             {static_cast<uint16_t>(x * 4), static_cast<uint16_t>(y * 4), 128});
        }
    }
    return p;
}

uint32_t key(const Colour& c) {
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

double mean_error(const std::vector<Colour>& a, const std::vector<Colour>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(a[i].r - b[i].r) + std::abs(a[i].g - b[i].g) + std::abs(a[i].b - b[i].b);
    }
    return sum / (3.0 * static_cast<double>(a.size()));
}

struct ReduceCase {
    const char* name;
    std::vector<std::string> options;
    int bits;
    size_t colours;
    double max_error;  // mean per channel, of 255
    friend void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }
};

class Reduce : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(Reduce, StaysWithinTheDepthAndNearTheSource) {
    TempDir dir;
    write_png(dir.file("a.png"), gradient());
    for (const char* dither : {"fs", "none"}) {
        std::vector<std::string> args = {"convert", "--dither", dither, dir.file("a.png"),
                                         dir.file("b.pcx")};
        args.insert(args.begin() + 1, GetParam().options.begin(), GetParam().options.end());
        run_ok(args);
        run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
        const Picture back = read_png(dir.file("c.png"));
        EXPECT_EQ(back.bit_depth, GetParam().bits) << dither;
        std::set<uint32_t> used;
        for (const Colour& c : colours(back)) used.insert(key(c));
        EXPECT_LE(used.size(), GetParam().colours) << dither;
        EXPECT_GT(used.size(), GetParam().colours / 2) << dither;
        EXPECT_LT(mean_error(colours(back), colours(gradient())), GetParam().max_error) << dither;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, Reduce,
                         ::testing::Values(ReduceCase{"EightBits", {"--depth", "8"}, 8, 256, 4.0},
                                           ReduceCase{"FourBits", {"--depth", "4"}, 4, 16, 16.0},
                                           ReduceCase{
                                               "TwoFittedColours", {"--two-colours"}, 1, 2, 64.0}),
                         CaseName());

// Without dithering each source colour has one output colour; with
// Floyd-Steinberg dithering, pixels of one colour are spread over several.
// The gradient is flattened (green = red) so that every colour occurs in
// many pixels.
TEST(Dither, NoneMapsEachColourOneWayAndFsDoesNot) {
    TempDir dir;
    Picture flat = gradient();
    for (size_t i = 0; i < flat.samples.size(); i += 3) flat.samples[i + 1] = flat.samples[i];
    write_png(dir.file("a.png"), flat);
    const auto most_outputs_per_colour = [&](const char* dither) {
        run_ok(
            {"convert", "--depth", "4", "--dither", dither, dir.file("a.png"), dir.file("b.pcx")});
        run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
        const std::vector<Colour> in = colours(flat);
        const std::vector<Colour> out = colours(read_png(dir.file("c.png")));
        std::map<uint32_t, std::set<uint32_t>> seen;
        size_t most = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            std::set<uint32_t>& outputs = seen[key(in[i])];
            outputs.insert(key(out[i]));
            most = std::max(most, outputs.size());
        }
        return most;
    };
    EXPECT_EQ(most_outputs_per_colour("none"), 1u);
    EXPECT_GT(most_outputs_per_colour("fs"), 1u);
}

// A grey ramp in one bit. Without dithering each row is a threshold: dark,
// then light. Dithering mixes the two colours, more of the light one the
// brighter the ramp, so the mean of each band rises.
TEST(Dither, OneBitRampIsThresholdedOrMixed) {
    TempDir dir;
    Picture ramp;
    ramp.width = 256;
    ramp.height = 16;
    ramp.kind = Picture::Kind::Grey;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 256; ++x) ramp.samples.push_back(static_cast<uint16_t>(x));
    }
    write_png(dir.file("a.png"), ramp);
    const auto convert = [&](const char* dither) {
        run_ok(
            {"convert", "--depth", "1", "--dither", dither, dir.file("a.png"), dir.file("b.pcx")});
        run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
        return read_png(dir.file("c.png"));
    };

    const Picture plain = convert("none");
    for (int y = 0; y < 16; ++y) {
        for (int x = 1; x < 256; ++x)
            ASSERT_GE(plain.colour(x, y).r, plain.colour(x - 1, y).r) << x << "," << y;
    }

    const Picture dithered = convert("fs");
    double previous = -1;
    for (int band = 0; band < 8; ++band) {
        double sum = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = band * 32; x < band * 32 + 32; ++x) sum += dithered.colour(x, y).r;
        }
        EXPECT_GE(sum / (32 * 16), previous) << "band " << band;
        previous = sum / (32 * 16);
    }
    int reversals = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 1; x < 256; ++x)
            reversals += dithered.colour(x, y).r < dithered.colour(x - 1, y).r;
    }
    EXPECT_GT(reversals, 100);
}

// Colours that fit are never reduced, whatever the dithering.
TEST(Dither, ExactFitIsNotDithered) {
    TempDir dir;
    const Picture source = few_colours_picture(30, 10, 16);
    write_png(dir.file("a.png"), source);
    run_ok({"convert", "--depth", "4", "--dither", "fs", dir.file("a.png"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    EXPECT_EQ(colours(read_png(dir.file("c.png"))), colours(source));
}

// An indexed image with more colours than the target holds is reduced.
TEST(Dither, PaletteImageTooRichForTheDepthIsReduced) {
    TempDir dir;
    write_png(dir.file("a.png"), indexed_picture(40, 20, 8, test_palette(200)));
    run_ok({"convert", "--depth", "4", dir.file("a.png"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    std::set<uint32_t> used;
    for (const Colour& c : colours(read_png(dir.file("c.png")))) used.insert(key(c));
    EXPECT_LE(used.size(), 16u);
    EXPECT_GE(used.size(), 8u);
}

}  // namespace
}  // namespace pcxflt::tool_test
