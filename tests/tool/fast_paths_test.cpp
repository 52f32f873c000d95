// Guards the fast row paths against giving other pixels than the plain
// per-pixel ones: palette expansion a packed byte at a time (every depth,
// widths that end inside a byte), output gathered over many rows, PNM input
// read through a large buffer, and the exact colour map of a save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::PcxBuilder;

// --- palette expansion ---------------------------------------------------------

enum class PaletteKind { Colour, Grey, BlackWhite, WhiteBlack };

struct ExpandCase {
    std::string name;
    int depth;  // 1, 2, 4 or 8 bits a pixel, one plane
    int width;
    PaletteKind palette;
    const char* output;  // file name: the extension picks the PNM form
    const char* magic;
    friend void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<Colour> palette_for(PaletteKind kind, int entries) {
    std::vector<Colour> palette;
    for (int i = 0; i < entries; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
        switch (kind) {
            case PaletteKind::Colour:
                palette.push_back({static_cast<uint8_t>(37 * i + 5), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>(101 * i + 77)});
                break;
            case PaletteKind::Grey: palette.push_back({v, v, v}); break;
            case PaletteKind::BlackWhite: palette.push_back({v, v, v}); break;
            case PaletteKind::WhiteBlack:
                palette.push_back({static_cast<uint8_t>(255 - v), static_cast<uint8_t>(255 - v),
                                   static_cast<uint8_t>(255 - v)});
                break;
        }
    }
    return palette;
}

// Index of pixel (x, y): every index occurs, and rows differ.
int index_at(int x, int y, int depth) {
    return (x * 5 + y * 3 + 1) % (1 << depth);
}

constexpr int kRows = 5;

// A one-plane page whose pad bits after the last pixel are all 1, so that
// a path that let them through would show it.
Bytes packed_page(const ExpandCase& c, const std::vector<Colour>& palette) {
    const int lineBytes = ((c.width * c.depth + 7) / 8 + 1) / 2 * 2;
    std::vector<Bytes> lines;
    for (int y = 0; y < kRows; ++y) {
        Bytes line(static_cast<size_t>(lineBytes), 0xFF);
        for (int x = 0; x < c.width; ++x) {
            const int bit = x * c.depth;
            const int shift = 8 - c.depth - bit % 8;
            uint8_t& byte = line[static_cast<size_t>(bit / 8)];
            byte = static_cast<uint8_t>((byte & ~(((1 << c.depth) - 1) << shift)) |
                                        index_at(x, y, c.depth) << shift);
        }
        lines.push_back(line);
    }
    PcxBuilder builder;
    builder.BitsPerPixel(static_cast<uint8_t>(c.depth))
        .Size(static_cast<int16_t>(c.width), kRows)
        .BytesPerLine(static_cast<int16_t>(lineBytes));
    if (c.depth < 8) {
        for (size_t i = 0; i < palette.size(); ++i) {
            builder.ColorMapEntry(static_cast<int>(i), palette[i].r, palette[i].g, palette[i].b);
        }
        return builder.Rows(lines).Build();
    }
    Bytes rgb;
    for (const Colour& e : palette) rgb.insert(rgb.end(), {e.r, e.g, e.b});
    return builder.Rows(lines).TrailingPalette(rgb).Build();
}

std::vector<ExpandCase> expand_cases() {
    struct Form {
        const char* label;
        PaletteKind palette;
        const char* output;
        const char* magic;
        bool oneBitOnly;
    };
    const Form forms[] = {
        {"Ppm", PaletteKind::Colour, "o.ppm", "P6", false},
        {"PamRgb", PaletteKind::Colour, "o.pam", "P7", false},
        {"Pgm", PaletteKind::Grey, "o.pnm", "P5", false},
        {"PamGrey", PaletteKind::Grey, "o.pam", "P7", false},
        {"PbmBlackFirst", PaletteKind::BlackWhite, "o.pnm", "P4", true},
        {"PbmWhiteFirst", PaletteKind::WhiteBlack, "o.pnm", "P4", true},
        {"PamBlackAndWhite", PaletteKind::WhiteBlack, "o.pam", "P7", true},
    };
    std::vector<ExpandCase> cases;
    for (const int depth : {1, 2, 4, 8}) {
        for (const int width : {1, 3, 7, 9, 13, 18}) {
            for (const Form& f : forms) {
                if (f.oneBitOnly && depth != 1) continue;
                // A two-entry grey palette at one bit is black and white.
                if (f.palette == PaletteKind::Grey && depth == 1) continue;
                cases.push_back(
                    {"Depth" + std::to_string(depth) + "Width" + std::to_string(width) + f.label,
                     depth, width, f.palette, f.output, f.magic});
            }
        }
    }
    return cases;
}

class PaletteExpansion : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(PaletteExpansion, EveryPixelIsItsPaletteColour) {
    const ExpandCase& c = GetParam();
    const std::vector<Colour> palette = palette_for(c.palette, 1 << c.depth);
    TempDir dir;
    write_file(dir.file("a.pcx"), packed_page(c, palette));
    run_ok({"convert", dir.file("a.pcx"), dir.file(c.output)});
    std::string magic;
    const Picture out = read_pnm(dir.file(c.output), &magic);
    EXPECT_EQ(magic, c.magic);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, kRows);
    std::vector<Colour> expected;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < c.width; ++x) {
            expected.push_back(palette[static_cast<size_t>(index_at(x, y, c.depth))]);
        }
    }
    EXPECT_EQ(colours(out), expected);
    if (std::string(c.magic) == "P4") {
        // The pad bits after the last pixel of each PBM row are 0.
        const Bytes file = read_file(dir.file(c.output));
        const size_t rowBytes = static_cast<size_t>(c.width + 7) / 8;
        const size_t raster = file.size() - rowBytes * kRows;
        const auto padMask = static_cast<uint8_t>(0xFFu >> (c.width % 8 == 0 ? 8 : c.width % 8));
        for (int y = 0; y < kRows; ++y) {
            EXPECT_EQ(file[raster + rowBytes * static_cast<size_t>(y + 1) - 1] & padMask, 0)
                << "row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, PaletteExpansion, ::testing::ValuesIn(expand_cases()), CaseName());

// --- large rasters: many output batches and input buffers ----------------------

// A PPM of more than a megabyte, to cross the reader's buffer and the
// writer's batch several times, at MAXVAL 255 (read as it stands) and at
// other MAXVALs (scaled sample by sample).
struct LargePpmCase {
    const char* name;
    unsigned maxval;
    friend void PrintTo(const LargePpmCase& c, std::ostream* os) { *os << c.name; }
};

class LargePpm : public ::testing::TestWithParam<LargePpmCase> {};

TEST_P(LargePpm, SurvivesPcxAndBackUnchanged) {
    constexpr int kWidth = 1001;
    constexpr int kHeight = 700;
    const unsigned maxval = GetParam().maxval;
    const bool wide = maxval > 255;
    std::string text = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n" +
                       std::to_string(maxval) + "\n";
    std::vector<Colour> expected;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned s[3] = {static_cast<unsigned>(x * 7 + y) % (maxval + 1),
                                   static_cast<unsigned>(y * 13 + x / 3) % (maxval + 1),
                                   static_cast<unsigned>(x * y + 11) % (maxval + 1)};
            Colour c;
            uint8_t* out[3] = {&c.r, &c.g, &c.b};
            for (int i = 0; i < 3; ++i) {
                if (wide) text.push_back(static_cast<char>(s[i] >> 8));
                text.push_back(static_cast<char>(s[i] & 0xFF));
                *out[i] = static_cast<uint8_t>((s[i] * 255 + maxval / 2) / maxval);
            }
            expected.push_back(c);
        }
    }
    TempDir dir;
    write_text(dir.file("a.ppm"), text);
    run_ok({"convert", "--depth", "24", dir.file("a.ppm"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.ppm")});
    EXPECT_EQ(colours(read_pnm(dir.file("c.ppm"))), expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, LargePpm,
                         ::testing::Values(LargePpmCase{"Maxval255", 255},
                                           LargePpmCase{"Maxval254", 254},
                                           LargePpmCase{"Maxval1000", 1000}),
                         CaseName());

// --- exact colour map ------------------------------------------------------------

// Colours at the ends of the 24-bit range and colours one step apart in a
// single channel must each keep their own index; the palette is sorted.
struct ExactCase {
    const char* name;
    std::vector<Colour> colours;
    friend void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<Colour> neighbours(size_t count) {
    std::vector<Colour> out;
    for (size_t i = 0; out.size() < count; ++i) {
        const auto v = static_cast<uint8_t>(i / 3);
        const size_t channel = i % 3;
        out.push_back({channel == 0 ? v : uint8_t{128}, channel == 1 ? v : uint8_t{128},
                       channel == 2 ? v : uint8_t{128}});
    }
    return out;
}

std::vector<Colour> with_extremes(std::vector<Colour> colours) {
    colours[0] = {0, 0, 0};
    colours[colours.size() - 1] = {255, 255, 255};
    return colours;
}

class ExactColourMap : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactColourMap, EveryColourKeepsItsOwnIndex) {
    const std::vector<Colour>& used = GetParam().colours;
    constexpr int kWidth = 37;
    constexpr int kHeight = 29;
    std::string text = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::vector<Colour> expected;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Colour c = used[static_cast<size_t>(x * 31 + y * 17) % used.size()];
            text.insert(text.end(),
                        {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)});
            expected.push_back(c);
        }
    }
    TempDir dir;
    write_text(dir.file("a.ppm"), text);
    run_ok({"convert", "--depth", "8", dir.file("a.ppm"), dir.file("b.pcx")});
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.ppm")});
    EXPECT_EQ(colours(read_pnm(dir.file("c.ppm"))), expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, ExactColourMap,
                         ::testing::Values(ExactCase{"OneColour", {{9, 8, 7}}},
                                           ExactCase{"BlackAndWhite", {{255, 255, 255}, {0, 0, 0}}},
                                           ExactCase{"NeighboursInEachChannel", neighbours(100)},
                                           ExactCase{"FullPaletteWithExtremes",
                                                     with_extremes(neighbours(256))}),
                         CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
