// Guards against PNM streams of several images (as `cat a.ppm b.ppm` makes
// them, and as netpbm and ImageMagick read them) becoming one page or
// losing images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One raw PPM of `width` x 2 whose pixels all have the colour (v, v + 1, v + 2).
std::string ppm(int width, uint8_t v) {
    std::string text = "P6\n" + std::to_string(width) + " 2\n255\n";
    for (int i = 0; i < 2 * width; ++i) {
        text.insert(text.end(),
                    {static_cast<char>(v), static_cast<char>(v + 1), static_cast<char>(v + 2)});
    }
    return text;
}

// Four images of different kinds and sizes: raw PPM, raw PGM, plain PPM,
// plain PBM; the plain ones separated by white space.
std::string four_images() {
    return ppm(3, 10) + "P5 4 1 255\n" + std::string("\x20\x40\x60\x80", 4) + ppm(5, 100) +
           "P3\n1 1\n255\n7 8 9\n\n" + "P1\n2 1\n1 0\n";
}

class PnmStream : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.file("all.pnm");
        write_text(path_, four_images());
    }
    std::vector<int64_t> widths(const std::string& dcx) {
        return json_numbers(run_ok({"info", "--json", dcx}).out, "width");
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(PnmStream, EveryImageBecomesAPageOfADcx) {
    run_ok({"convert", path_, dir_.file("book.dcx")});
    EXPECT_THAT(widths(dir_.file("book.dcx")), ElementsAre(3, 4, 5, 1, 2));
    run_ok({"convert", dir_.file("book.dcx"), dir_.file("p%d.ppm")});
    EXPECT_EQ(colours(read_pnm(dir_.file("p1.ppm")))[0], (Colour{10, 11, 12}));
    EXPECT_EQ(colours(read_pnm(dir_.file("p2.ppm")))[3], (Colour{0x80, 0x80, 0x80}));
    EXPECT_EQ(colours(read_pnm(dir_.file("p3.ppm")))[9], (Colour{100, 101, 102}));
    EXPECT_EQ(colours(read_pnm(dir_.file("p4.ppm")))[0], (Colour{7, 8, 9}));
    EXPECT_THAT(colours(read_pnm(dir_.file("p5.ppm"))),
                ElementsAre(Colour{0, 0, 0}, Colour{255, 255, 255}));
}

TEST_F(PnmStream, PageOptionAndPageNumbersInTheName) {
    run_ok({"convert", "--page", "3", path_, dir_.file("three.png")});
    EXPECT_EQ(read_png(dir_.file("three.png")).width, 5);
    run_ok({"convert", path_, dir_.file("img-%d.png")});
    EXPECT_THAT(list_dir(dir_.path()), ElementsAre("all.pnm", "img-1.png", "img-2.png", "img-3.png",
                                                   "img-4.png", "img-5.png", "three.png"));
    const RunResult past = run_tool({"convert", "--page", "6", path_, dir_.file("six.png")});
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_THAT(past.err, HasSubstr("page 6 out of range: the file holds 5 images"));
}

TEST_F(PnmStream, OneOutputFileForSeveralImagesIsRefused) {
    const RunResult r = run_tool({"convert", path_, dir_.file("one.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("holds 5 pages"));
    EXPECT_FALSE(file_exists(dir_.file("one.png")));
}

TEST_F(PnmStream, BatchNamesEveryImage) {
    run_ok({"convert", "--to", "png", "--outdir", dir_.file("out"), path_});
    EXPECT_THAT(list_dir(dir_.file("out")),
                ElementsAre("all-1.png", "all-2.png", "all-3.png", "all-4.png", "all-5.png"));
}

// White space after the last image is nothing; other bytes get a note.
TEST(PnmStreamEnd, TrailingBytesAreNotedUnlessWhiteSpace) {
    TempDir dir;
    write_text(dir.file("space.ppm"), ppm(3, 1) + "\n\n");
    const RunResult quiet = run_ok({"convert", dir.file("space.ppm"), dir.file("a.pcx")});
    EXPECT_THAT(quiet.err, Not(HasSubstr("note")));
    write_text(dir.file("junk.ppm"), ppm(3, 1) + "trailer");
    const RunResult noted = run_ok({"convert", dir.file("junk.ppm"), dir.file("b.pcx")});
    EXPECT_THAT(noted.err, HasSubstr("junk.ppm: note: ignored 7 bytes after the last image"));
}

// An image cut short before the one asked for is an error, not a skip.
TEST(PnmStreamEnd, ImageCutShortBeforeThePageAskedFor) {
    TempDir dir;
    const std::string first = ppm(4, 1);
    write_text(dir.file("cut.ppm"), first.substr(0, first.size() - 5));
    const RunResult r =
        run_tool({"convert", "--page", "2", dir.file("cut.ppm"), dir.file("a.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("file ends early, in image 1"));
}

}  // namespace
}  // namespace pcxflt::tool_test
