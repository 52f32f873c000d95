// Guards against PDF pages that are not the pages they came from: pixels
// changed on the way (poppler decodes every embedded image and each must
// equal the page), black and white turned round, a page coded the wrong way
// (1-bit pages must be Group 4, the others Flate at their own depth), a
// page of the wrong physical size, or a file qpdf finds fault with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "archive_support.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::PcxBuilder;
using ::testing::HasSubstr;

// How pdfimages -list describes the image of each kind of page.
struct Coding {
    const char* colour;
    int bits;
    const char* encoding;
};

Coding coding_of(const PageSpec& s) {
    const std::string name = s.name;
    if (name == "BlackWhite" || name == "WhiteBlack") return {"gray", 1, "ccitt"};
    if (name == "TwoColours") return {"index", 1, "ccitt"};
    if (name == "SixteenGreys") return {"gray", 4, "image"};
    if (name == "Greys256" || name == "ShuffledGreys") return {"gray", 8, "image"};
    if (name == "TrueColour") return {"rgb", 8, "image"};
    return {"index", s.bits, "image"};
}

// Each colour of `a` stands for one colour of `b` and the other way round.
bool same_partition(const std::vector<Colour>& a, const std::vector<Colour>& b) {
    if (a.size() != b.size()) return false;
    std::vector<std::pair<Colour, Colour>> pairs;
    for (size_t i = 0; i < a.size(); ++i) {
        bool known = false;
        for (const auto& [x, y] : pairs) {
            if ((x == a[i]) != (y == b[i])) return false;
            known = known || x == a[i];
        }
        if (!known) pairs.emplace_back(a[i], b[i]);
    }
    return true;
}

class PdfPages : public ::testing::Test {
  protected:
    void SetUp() override {
        specs_ = every_page_kind();
        write_file(dir_.file("book.dcx"), dcx_of(specs_));
        run_ok({"convert", dir_.file("book.dcx"), dir_.file("book.pdf")});
    }
    TempDir dir_;
    std::vector<PageSpec> specs_;
};

TEST_F(PdfPages, QpdfFindsNoFault) {
    const PeerResult r = run_peer({"qpdf", "--check", dir_.file("book.pdf")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("No syntax or stream encoding errors"));
}

TEST_F(PdfPages, EachPageIsCodedAtItsOwnDepth) {
    const std::vector<PdfImage> images = pdf_images(dir_.file("book.pdf"));
    ASSERT_EQ(images.size(), specs_.size());
    for (size_t i = 0; i < specs_.size(); ++i) {
        const PageSpec& s = specs_[i];
        const Coding want = coding_of(s);
        SCOPED_TRACE(s.name);
        EXPECT_EQ(images[i].page, static_cast<int>(i + 1));
        EXPECT_EQ(images[i].width, s.width);
        EXPECT_EQ(images[i].height, s.height);
        EXPECT_EQ(images[i].colour, want.colour);
        EXPECT_EQ(images[i].bits, want.bits);
        EXPECT_EQ(images[i].encoding, want.encoding);
        // The image fills its page, so its resolution on the page is the page's.
        EXPECT_EQ(images[i].xPpi, s.xDpi > 0 ? s.xDpi : 72);
        EXPECT_EQ(images[i].yPpi, s.yDpi > 0 ? s.yDpi : 72);
    }
}

TEST_F(PdfPages, PageSizeFollowsTheResolution) {
    const auto sizes = pdf_page_sizes(dir_.file("book.pdf"));
    ASSERT_EQ(sizes.size(), specs_.size());
    for (size_t i = 0; i < specs_.size(); ++i) {
        const PageSpec& s = specs_[i];
        SCOPED_TRACE(s.name);
        const double w = s.width * 72.0 / (s.xDpi > 0 ? s.xDpi : 72);
        const double h = s.height * 72.0 / (s.yDpi > 0 ? s.yDpi : 72);
        EXPECT_NEAR(sizes[i].first, w, 0.01);
        EXPECT_NEAR(sizes[i].second, h, 0.01);
    }
}

TEST_F(PdfPages, EmbeddedImagesEqualTheDecodedPages) {
    for (size_t i = 0; i < specs_.size(); ++i) {
        SCOPED_TRACE(specs_[i].name);
        const std::string page = std::to_string(i + 1);
        const std::string prefix = dir_.file("img" + page);
        run_peer_ok({"pdfimages", "-png", "-f", page, "-l", page, dir_.file("book.pdf"), prefix});
        const Picture embedded = read_png(prefix + "-000.png");
        const Picture decoded =
            decoded_page(dir_, dir_.file("book.dcx"), static_cast<uint32_t>(i + 1));
        ASSERT_EQ(embedded.width, decoded.width);
        ASSERT_EQ(embedded.height, decoded.height);
        if (std::string(specs_[i].name) == "TwoColours") {
            // pdfimages writes every 1-bit image as black and white,
            // whatever its colour space: the indices must be the page's,
            // one level for each colour (PdfInk shows the colours).
            EXPECT_TRUE(same_partition(colours(embedded), colours(decoded)));
        } else {
            EXPECT_EQ(colours(embedded), colours(decoded));
        }
        // And the decoded page is the one that was built.
        EXPECT_EQ(decoded.colour(decoded.width - 1, decoded.height - 1),
                  spec_colour(specs_[i], decoded.width - 1, decoded.height - 1));
    }
}

struct InkCase {
    const char* name;
    std::vector<Colour> palette;  // index 0, index 1
    friend void PrintTo(const InkCase& c, std::ostream* os) { *os << c.name; }
};

class PdfInk : public ::testing::TestWithParam<InkCase> {};

// A 1-bit page whose left third is index 0 and the rest index 1, rendered by
// poppler at the page's own resolution: the left third must come out in
// index 0's colour, whichever way round the palette has black and white.
TEST_P(PdfInk, RenderedTheRightWayRound) {
    TempDir dir;
    const std::vector<Colour>& palette = GetParam().palette;
    std::vector<Bytes> lines;
    for (int y = 0; y < 90; ++y) {
        Bytes line(38, 0xFF);  // index 1, but for the first 100 pixels
        for (int x = 0; x < 100; ++x) {
            line[static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        }
        lines.push_back(line);
    }
    PcxBuilder b;
    b.Size(300, 90).Dpi(150, 150).BitsPerPixel(1).NPlanes(1).BytesPerLine(38);
    b.ColorMapEntry(0, palette[0].r, palette[0].g, palette[0].b);
    b.ColorMapEntry(1, palette[1].r, palette[1].g, palette[1].b);
    const Bytes page = b.Rows(lines).Build();
    write_file(dir.file("page.pcx"), page);
    run_ok({"convert", dir.file("page.pcx"), dir.file("page.pdf")});
    run_peer_ok({"pdftoppm", "-r", "150", "-singlefile", dir.file("page.pdf"), dir.file("shown")});
    const Picture shown = read_pnm(dir.file("shown.ppm"));
    ASSERT_EQ(shown.width, 300);
    ASSERT_EQ(shown.height, 90);
    // Away from the edge, where resampling may blend the two.
    for (int y = 10; y < 80; y += 7) {
        EXPECT_EQ(shown.colour(20, y), palette[0]) << "row " << y;
        EXPECT_EQ(shown.colour(80, y), palette[0]) << "row " << y;
        EXPECT_EQ(shown.colour(150, y), palette[1]) << "row " << y;
        EXPECT_EQ(shown.colour(280, y), palette[1]) << "row " << y;
    }
}

const InkCase kInks[] = {
    {"BlackFirst", {kBlack, kWhite}},
    {"WhiteFirst", {kWhite, kBlack}},
    {"Colours", {{20, 30, 120}, {250, 220, 40}}},
};

INSTANTIATE_TEST_SUITE_P(Tool, PdfInk, ::testing::ValuesIn(kInks), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
