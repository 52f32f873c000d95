// Guards against TIFF files that lose what the pages held on the way from
// DCX and back (pixels, depth, resolution, page order), TIFF files other
// programs cannot read, and TIFF files other programs write that pcxtool
// cannot read or reads wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "archive_support.h"
#include "support/case_name.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

// GTEST_SKIP returns from the function it stands in, so this macro belongs directly in a test
// body; in a helper it would leave only the helper. The name must be a string literal, because it
// is joined to its neighbours at compile time. The do/while makes the whole a single statement.
#define PCXFLT_NEED_PROGRAM(name)                                            \
    do {                                                                     \
        if (run_peer({"sh", "-c", "command -v " name}).exit_code != 0)       \
            GTEST_SKIP() << name " is not installed (scripts/install-deps)"; \
    } while (0)

// What `tiffinfo` says of each directory.
struct TiffDirectory {
    // The three strings hold the rest of tiffinfo's line after its label, and stay empty when
    // tiffinfo prints no such line.
    std::string compression;
    std::string photometric;
    std::string resolution;
    int bits = 0;
};

// Walks tiffinfo's text once: a "TIFF Directory" line opens a new entry, and the labelled lines
// after it fill the newest entry, so the result is in the file's page order.
std::vector<TiffDirectory> tiff_directories(const std::string& file) {
    std::vector<TiffDirectory> dirs;
    std::istringstream lines(run_peer_ok({"tiffinfo", file}).out);
    std::string line;
    // Captures the line by reference and so reads whichever line the loop is on. The label must be
    // known to be in it: a failed find gives npos, and adding the label's length to that wraps
    // round to a meaningless offset.
    const auto value = [&line](const char* key) {
        const size_t at = line.find(key);
        return line.substr(at + std::string(key).size());
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("TIFF Directory")) dirs.emplace_back();
        // Text ahead of the first directory has no entry to go to, and back() on an empty vector
        // is undefined.
        if (dirs.empty()) continue;
        if (line.find("Compression Scheme: ") != std::string::npos)
            dirs.back().compression = value("Compression Scheme: ");
        if (line.find("Photometric Interpretation: ") != std::string::npos)
            dirs.back().photometric = value("Photometric Interpretation: ");
        if (line.find("Resolution: ") != std::string::npos)
            dirs.back().resolution = value("Resolution: ");
        // stoi stops at the first character that is not a digit, and throws if the value does not
        // start with a number.
        if (line.find("Bits/Sample: ") != std::string::npos)
            dirs.back().bits = std::stoi(value("Bits/Sample: "));
    }
    return dirs;
}

// Chosen by the spec's name, not its contents: a kind newly added to every_page_kind() is expected
// to be a palette page until it is listed here.
const char* photometric_of(const PageSpec& s) {
    // Copied into a std::string so that == compares the text and not the pointers.
    const std::string name = s.name;
    // One answer for both names: which of the two colours comes first in the page's palette does
    // not change the expected photometric.
    if (name == "BlackWhite" || name == "WhiteBlack") return "min-is-white";
    if (name == "SixteenGreys" || name == "Greys256" || name == "ShuffledGreys")
        return "min-is-black";
    if (name == "TrueColour") return "RGB color";
    return "palette color (RGB from colormap)";
}

class TiffPages : public ::testing::Test {
  protected:
    // Each test gets its own book.dcx and the book.tif converted from it. The order of specs_ ties
    // everything together: specs_[i] is page i + 1 in both files and directory i in tiffinfo's
    // list.
    void SetUp() override {
        specs_ = every_page_kind();
        write_file(dir_.file("book.dcx"), dcx_of(specs_));
        run_ok({"convert", dir_.file("book.dcx"), dir_.file("book.tif")});
    }
    TempDir dir_;
    std::vector<PageSpec> specs_;
};

// The depth of a page that comes back: its own for black and white and
// for 8 and 24 bits; 8 for the other palette pages, by pcxtool's automatic
// depth for sources of fewer than 256 colours (4-bit pages are asked for
// with --depth 4).
int64_t depth_back(const PageSpec& s) {
    // Only the first palette entry is looked at, and only for 1-bit pages. A 1-bit page that
    // starts with another colour is thus expected back at 8 bits, as is a 4-bit page.
    const bool blackWhite = s.bits == 1 && (s.palette[0] == kBlack || s.palette[0] == kWhite);
    return blackWhite ? 1 : s.bits == 24 ? 24 : 8;
}

TEST_F(TiffPages, BackToDcxGivesTheSamePagesAndResolutions) {
    run_ok({"convert", dir_.file("book.tif"), dir_.file("back.dcx")});
    // Sizes and resolutions are compared between the two info reports. Depths cannot be, since
    // some pages rightly come back deeper, so they are checked against depth_back() instead.
    const std::string before = run_ok({"info", "--json", dir_.file("book.dcx")}).out;
    const std::string after = run_ok({"info", "--json", dir_.file("back.dcx")}).out;
    for (const char* key : {"width", "height", "x_dpi", "y_dpi"}) {
        EXPECT_EQ(json_numbers(after, key), json_numbers(before, key)) << key;
    }
    std::vector<int64_t> depths;
    for (const PageSpec& s : specs_) depths.push_back(depth_back(s));
    EXPECT_EQ(json_numbers(after, "bits_per_pixel"), depths);
    for (size_t i = 0; i < specs_.size(); ++i) {
        SCOPED_TRACE(specs_[i].name);
        const auto page = static_cast<uint32_t>(i + 1);
        // Compares colours and not palette indexes, so a page that comes back at another depth
        // still matches.
        EXPECT_EQ(colours(decoded_page(dir_, dir_.file("back.dcx"), page)),
                  colours(decoded_page(dir_, dir_.file("book.dcx"), page)));
    }
}

TEST_F(TiffPages, AFourBitPageComesBackAtFourBitsWhenAsked) {
    // The page number is fixed, so this relies on the order of every_page_kind(): the fifth page
    // must fit in 16 colours, or the reduction to 4 bits would change its pixels.
    run_ok({"convert", "--page", "5", "--depth", "4", dir_.file("book.tif"), dir_.file("p5.pcx")});
    EXPECT_EQ(pcx_depth(dir_.file("p5.pcx")), 4);
    EXPECT_EQ(colours(decoded_page(dir_, dir_.file("p5.pcx"), 1)),
              colours(decoded_page(dir_, dir_.file("book.dcx"), 5)));
}

TEST_F(TiffPages, TiffinfoSeesEachPageStoredAsItsKindWants) {
    const std::vector<TiffDirectory> dirs = tiff_directories(dir_.file("book.tif"));
    // Fatal on a mismatch, because the loop indexes dirs by positions in specs_.
    ASSERT_EQ(dirs.size(), specs_.size());
    for (size_t i = 0; i < specs_.size(); ++i) {
        const PageSpec& s = specs_[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(dirs[i].photometric, photometric_of(s));
        // TIFF counts bits per sample, so a 24-bit page shows as 8, for each of its three samples.
        EXPECT_EQ(dirs[i].bits, s.bits == 24 ? 8 : s.bits);
        const bool blackWhite = s.bits == 1 && (s.palette[0] == kBlack || s.palette[0] == kWhite);
        // Group 4 codes only two-level images without a palette, so a 1-bit page in other colours
        // is expected with Deflate, like the deeper pages.
        EXPECT_EQ(dirs[i].compression, blackWhite ? "CCITT Group 4" : "AdobeDeflate");
        if (s.xDpi > 0) {
            // A page of 300 by 150 dpi must read "300, 150 pixels/inch", which checks the order of
            // the two axes and the unit as well.
            EXPECT_EQ(dirs[i].resolution,
                      std::to_string(s.xDpi) + ", " + std::to_string(s.yDpi) + " pixels/inch");
        } else {
            EXPECT_EQ(dirs[i].resolution, "");
        }
    }
}

TEST_F(TiffPages, ImageMagickReadsEveryPage) {
    PCXFLT_NEED_PROGRAM("identify");
    // The format is applied to every image in the file, one line each, so comparing one string
    // checks the number of pages and their order too.
    const PeerResult r = run_peer_ok({"identify", "-format", "%w %h %z\n", dir_.file("book.tif")});
    std::string expected;
    for (const PageSpec& s : specs_) {
        expected += std::to_string(s.width) + " " + std::to_string(s.height) + " " +
                    std::to_string(s.bits == 24 ? 8 : s.bits) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(TiffPages, ImageMagickDecodesThePagesAsPcxtoolDoes) {
    PCXFLT_NEED_PROGRAM("convert");
    for (size_t i = 0; i < specs_.size(); ++i) {
        SCOPED_TRACE(specs_[i].name);
        const std::string png = dir_.file("magick-" + std::to_string(i) + ".png");
        // ImageMagick counts the images in brackets from 0 while decoded_page() counts from 1:
        // specs_[4] is book.tif[4] and page 5 of book.dcx.
        run_peer_ok({"convert", dir_.file("book.tif") + "[" + std::to_string(i) + "]", png});
        // The reference is the DCX file, not the TIFF read back by pcxtool, so an error that
        // pcxtool made alike in writing and reading TIFF would still show.
        EXPECT_EQ(colours(read_png(png)),
                  colours(decoded_page(dir_, dir_.file("book.dcx"), static_cast<uint32_t>(i + 1))));
    }
}

// libtiff's own tiff2pdf takes the file as it is, Group 4 pages and all.
TEST_F(TiffPages, Tiff2pdfReadsIt) {
    PCXFLT_NEED_PROGRAM("tiff2pdf");
    run_peer_ok({"tiff2pdf", "-o", dir_.file("t.pdf"), dir_.file("book.tif")});
    const std::vector<PdfImage> images = pdf_images(dir_.file("t.pdf"));
    ASSERT_EQ(images.size(), specs_.size());
    // Relies on the first spec being a black and white page, the kind stored as Group 4.
    EXPECT_EQ(images[0].encoding, "ccitt");
}

// TIFF files that other programs make, read as sources.
struct PeerTiff {
    const char* name;
    // Shell commands run in the test's directory on a.png (an 8-bit RGB
    // picture) and bw.png (black and white), making in.tif.
    const char* make;
    const char* program;  // the one that must be installed
    // Empty where the commands change the colours, as the grey conversion does, so that neither
    // PNG can serve as the reference.
    const char* source;   // the PNG the pages must equal, page by page ("" for none)
    int pages;
    int depth;         // the PCX depth pcxtool gives the first page
    // Text that stderr must hold, together with a mention of libtiff's RGBA reader. When empty,
    // the conversion must print nothing to stderr.
    const char* note;  // "" for none
    friend void PrintTo(const PeerTiff& c, std::ostream* os) { *os << c.name; }
};

// The commands are chained with && so that a failed step fails the whole case. Naming bw.png twice
// is what makes the two-page file, and both pages are then compared with that one picture.
const PeerTiff kPeerTiffs[] = {
    {"MagickGroup4Pages", "convert bw.png bw.png -compress Group4 in.tif", "convert", "bw.png", 2,
     1, ""},
    {"MagickLzwRgb", "convert a.png -compress lzw in.tif", "convert", "a.png", 1, 24, ""},
    {"MagickSixteenBits", "convert a.png -depth 16 -compress zip in.tif", "convert", "a.png", 1, 24,
     "16-bit RGB"},
    {"MagickGrey", "convert a.png -colorspace gray -compress zip in.tif", "convert", "", 1, 8, ""},
    {"Ppm2tiffPackBits", "convert a.png a.ppm && ppm2tiff -c packbits a.ppm in.tif", "ppm2tiff",
     "a.png", 1, 24, ""},
    {"TiffcpTiled",
     "convert a.png a.ppm && ppm2tiff a.ppm s.tif && tiffcp -t -w 16 -l 16 s.tif in.tif", "tiffcp",
     "a.png", 1, 24, "tiled"},
    {"TiffcpSeparatePlanes",
     "convert a.png a.ppm && ppm2tiff a.ppm s.tif && tiffcp -p separate s.tif in.tif", "tiffcp",
     "a.png", 1, 24, "separate planes"},
    {"TiffcpGroup4Strips",
     "convert bw.png bw.pbm && ppm2tiff bw.pbm s.tif && tiffcp -c g4 -r 7 s.tif in.tif", "tiffcp",
     "bw.png", 1, 1, ""},
    {"TiffcpGroup3",
     "convert bw.png bw.pbm && ppm2tiff bw.pbm s.tif && tiffcp -c g3:2d s.tif in.tif", "tiffcp",
     "bw.png", 1, 1, ""},
};

class PeerTiffs : public ::testing::TestWithParam<PeerTiff> {};

TEST_P(PeerTiffs, ReadAsSources) {
    const PeerTiff& c = GetParam();
    PCXFLT_NEED_PROGRAM("convert");
    // The program is known only at run time, so the macro, which needs a literal, cannot check it.
    // The convert program is needed by every case and was checked above.
    if (std::string(c.program) != "convert") {
        if (run_peer({"sh", "-c", std::string("command -v ") + c.program}).exit_code != 0)
            GTEST_SKIP() << c.program << " is not installed";
    }
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(53, 37, 7));
    write_png(dir.file("bw.png"), indexed_picture(61, 29, 1, {kBlack, kWhite}));
    // The cd lets the commands in the table use bare file names.
    run_peer_ok({"sh", "-c", "cd " + dir.path() + " && " + c.make});
    const RunResult r = run_ok({"convert", dir.file("in.tif"), dir.file("out.dcx")});
    if (*c.note != '\0') {
        EXPECT_THAT(r.err, HasSubstr(c.note));
        EXPECT_THAT(r.err, HasSubstr("libtiff's RGBA reader"));
    } else {
        EXPECT_EQ(r.err, "");
    }
    const std::string info = run_ok({"info", "--json", dir.file("out.dcx")}).out;
    const std::vector<int64_t> depths = json_numbers(info, "bits_per_pixel");
    // Fatal on a mismatch, since the first depth is read next and each page is decoded below.
    ASSERT_EQ(depths.size(), static_cast<size_t>(c.pages));
    EXPECT_EQ(depths[0], c.depth);
    if (*c.source == '\0') return;
    const std::vector<Colour> want = colours(read_png(dir.file(c.source)));
    for (int p = 1; p <= c.pages; ++p) {
        EXPECT_EQ(colours(decoded_page(dir, dir.file("out.dcx"), static_cast<uint32_t>(p))), want)
            << "page " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, PeerTiffs, ::testing::ValuesIn(kPeerTiffs), CaseName());

// --page picks one page of a TIFF, as of a DCX file; several pages to one
// PNG are refused as they are for DCX.
TEST(TiffSource, PagesAreChosenAsInDcxFiles) {
    TempDir dir;
    std::vector<PageSpec> specs = every_page_kind();
    write_file(dir.file("book.dcx"), dcx_of(specs));
    run_ok({"convert", dir.file("book.dcx"), dir.file("book.tif")});
    run_ok({"convert", "--page", "3", dir.file("book.tif"), dir.file("three.png")});
    EXPECT_EQ(colours(read_png(dir.file("three.png"))),
              colours(decoded_page(dir, dir.file("book.dcx"), 3)));
    const RunResult many = run_tool({"convert", dir.file("book.tif"), dir.file("all.png")});
    EXPECT_EQ(many.exit_code, 1);
    EXPECT_THAT(many.err, HasSubstr("holds " + std::to_string(specs.size()) + " pages"));
    // Page 99 must stay beyond the number of specs for this to be out of range.
    const RunResult past =
        run_tool({"convert", "--page", "99", dir.file("book.tif"), dir.file("x.png")});
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_THAT(past.err, HasSubstr("page 99 out of range"));
    EXPECT_FALSE(file_exists(dir.file("x.png")));
}

}  // namespace
}  // namespace pcxflt::tool_test
