// Guards against losing or inventing the alpha of pages of four 8-bit planes (RGBA).
// Such pages come through the module as RGB from their first three planes;
// the fourth is read by the library with the codec's decoder and kept where
// the output can hold it (PNG, PAM); elsewhere a note says it is not read.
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
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int16_t kWidth = 5;
constexpr int16_t kHeight = 3;
constexpr int16_t kLine = 6;  // BytesPerLine: one pad byte a line

// Sample of plane `p` (3 is alpha) at x, y: distinct per plane and place,
// below 0xC0 so that it codes as itself.
uint8_t plane_sample(int x, int y, int p) {
    return static_cast<uint8_t>((x * 40 + p * 60 + y * 10) % 192);
}

Bytes rgba_page(uint8_t encoding) {
    std::vector<Bytes> lines;
    for (int y = 0; y < kHeight; ++y) {
        for (int p = 0; p < 4; ++p) {
            Bytes line(kLine);
            for (int x = 0; x < kLine; ++x) line[static_cast<size_t>(x)] = plane_sample(x, y, p);
            lines.push_back(line);
        }
    }
    return PcxBuilder()
        .Encoding(encoding)
        .NPlanes(4)
        .Size(kWidth, kHeight)
        .BytesPerLine(kLine)
        .Rows(lines)
        .Build();
}

// The samples of a PAM file after ENDHDR, with its header.
struct Pam {
    std::string header;
    Bytes samples;
};

Pam read_pam(const std::string& path) {
    const Bytes bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return {};
    return {text.substr(0, end + 7),
            Bytes(bytes.begin() + static_cast<ptrdiff_t>(end + 7), bytes.end())};
}

struct AlphaCase {
    const char* name;
    uint8_t encoding;  // 1 run-length, 0 stored lines
    friend void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }
};

class RgbaPages : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(RgbaPages, PngKeepsTheFourthPlaneAsAlpha) {
    TempDir dir;
    write_file(dir.file("rgba.pcx"), rgba_page(GetParam().encoding));
    const RunResult r = run_ok({"convert", dir.file("rgba.pcx"), dir.file("rgba.png")});
    EXPECT_THAT(r.err, Not(HasSubstr("not read")));
    const Picture got = read_png(dir.file("rgba.png"));
    ASSERT_EQ(got.kind, Picture::Kind::Rgba);
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(got.sample(x, y, c), plane_sample(x, y, c)) << x << "," << y << "," << c;
            }
        }
    }
}

TEST_P(RgbaPages, PamKeepsItAsRgbAlpha) {
    TempDir dir;
    write_file(dir.file("rgba.pcx"), rgba_page(GetParam().encoding));
    run_ok({"convert", dir.file("rgba.pcx"), dir.file("rgba.pam")});
    const Pam pam = read_pam(dir.file("rgba.pam"));
    EXPECT_EQ(pam.header,
              "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    Bytes want;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 4; ++c) want.push_back(plane_sample(x, y, c));
        }
    }
    EXPECT_EQ(pam.samples, want);
}

// Outputs without alpha take the colours, and say that the fourth plane is
// not read, as they did before alpha was kept anywhere.
TEST_P(RgbaPages, OtherOutputsDropItWithANote) {
    TempDir dir;
    write_file(dir.file("rgba.pcx"), rgba_page(GetParam().encoding));
    for (const char* out : {"rgba.ppm", "rgba24.pcx"}) {
        const RunResult r = run_ok({"convert", dir.file("rgba.pcx"), dir.file(out)});
        EXPECT_THAT(r.err, HasSubstr("rgba.pcx: note: page 1 has 32 bits per pixel; it is read "
                                     "as RGB from its first three planes, and the fourth plane "
                                     "(often transparency) is not read"))
            << out;
    }
    run_ok({"convert", dir.file("rgba24.pcx"), dir.file("again.png")});
    const Picture again = read_png(dir.file("again.png"));
    ASSERT_EQ(again.width, kWidth);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            EXPECT_EQ(again.colour(x, y), (Colour{plane_sample(x, y, 0), plane_sample(x, y, 1),
                                                  plane_sample(x, y, 2)}));
        }
    }
}

const AlphaCase kAlphaCases[] = {{"RunLength", 1}, {"StoredLines", 0}};

INSTANTIATE_TEST_SUITE_P(Tool, RgbaPages, ::testing::ValuesIn(kAlphaCases), CaseName());

// Data cut in the second row: what the data holds is kept, colours and
// alpha alike, and the rest is zero; the cut is reported as for any page.
TEST(RgbaPages, CutDataLeavesZeroAlpha) {
    TempDir dir;
    const Bytes page = rgba_page(1);
    // The header, row 0 (four lines) and two lines of row 1.
    write_file(dir.file("cut.pcx"), Bytes(page.begin(), page.begin() + 128 + 6 * kLine));
    const RunResult r =
        run_tool({"convert", "--lenient", dir.file("cut.pcx"), dir.file("cut.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("cut.pcx: warning: the page is cut short: its data ends in row 2"));
    const Picture got = read_png(dir.file("cut.png"));
    ASSERT_EQ(got.kind, Picture::Kind::Rgba);
    for (int32_t x = 0; x < kWidth; ++x) {
        EXPECT_EQ(got.sample(x, 0, 3), plane_sample(x, 0, 3)) << x;
        EXPECT_EQ(got.sample(x, 1, 3), 0) << x;
        EXPECT_EQ(got.sample(x, 2, 3), 0) << x;
    }
}

}  // namespace
}  // namespace pcxflt::tool_test
