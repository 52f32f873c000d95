// Guards against wrong page facts and byte ranges in `info`, in text and
// in JSON, for plain, multi-page and damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxtool_test {
namespace {

using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Bytes page8(int16_t w, int16_t h, int16_t xDpi, int16_t yDpi) {
    std::vector<Bytes> rows(static_cast<size_t>(h), Bytes(static_cast<size_t>(w + (w & 1)), 7));
    return PcxBuilder()
        .Size(w, h)
        .BytesPerLine(static_cast<int16_t>(w + (w & 1)))
        .Dpi(xDpi, yDpi)
        .Rows(rows)
        .TrailingPalette(Bytes(768, 0))
        .Build();
}

Bytes page1(int16_t w, int16_t h) {
    const auto bpl = static_cast<int16_t>(((w + 7) / 8 + 1) / 2 * 2);
    std::vector<Bytes> rows(static_cast<size_t>(h), Bytes(static_cast<size_t>(bpl), 0x55));
    return PcxBuilder()
        .BitsPerPixel(1)
        .Size(w, h)
        .BytesPerLine(bpl)
        .Dpi(300, 300)
        .Rows(rows)
        .Build();
}

Bytes page24(int16_t w, int16_t h) {
    std::vector<Bytes> rows(static_cast<size_t>(3 * h), Bytes(static_cast<size_t>(w + (w & 1)), 9));
    return PcxBuilder()
        .NPlanes(3)
        .Size(w, h)
        .BytesPerLine(static_cast<int16_t>(w + (w & 1)))
        .Rows(rows)
        .Build();
}

// Three pages listed out of order, with unlisted bytes between two of
// them: a page runs to the next higher listed offset.
class InfoOnDcx : public ::testing::Test {
  protected:
    void SetUp() override {
        DcxBuilder builder;
        builder.Page(page8(4, 2, 150, 75)).Gap(100).Page(page1(20, 3)).Page(page24(5, 2));
        const std::vector<uint32_t> at = builder.PageOffsets();
        builder.Entries({at[0], at[2], at[1]});
        const Bytes file = builder.Build();
        offsets_ = at;
        size_ = static_cast<uint32_t>(file.size());
        path_ = dir_.file("three.dcx");
        write_file(path_, file);
    }
    TempDir dir_;
    std::string path_;
    std::vector<uint32_t> offsets_;
    uint32_t size_ = 0;
};

TEST_F(InfoOnDcx, JsonGivesEveryPageAndItsBytes) {
    const RunResult r = run_ok({"info", "--json", path_});
    EXPECT_THAT(json_numbers(r.out, "page"), ElementsAre(1, 2, 3));
    EXPECT_THAT(json_numbers(r.out, "page_count"), ElementsAre(3, 3, 3, 3));  // file, then pages
    EXPECT_THAT(json_numbers(r.out, "width"), ElementsAre(4, 5, 20));
    EXPECT_THAT(json_numbers(r.out, "height"), ElementsAre(2, 2, 3));
    EXPECT_THAT(json_numbers(r.out, "bits_per_pixel"), ElementsAre(8, 24, 1));
    EXPECT_THAT(json_numbers(r.out, "x_dpi"), ElementsAre(150, 72, 300));
    EXPECT_THAT(json_numbers(r.out, "y_dpi"), ElementsAre(75, 72, 300));
    EXPECT_THAT(json_numbers(r.out, "decoded_bytes"), ElementsAre(8, 32, 12));
    // Page 1 covers the gap up to page 3's offset; page 2 runs to the end.
    EXPECT_THAT(json_numbers(r.out, "start"), ElementsAre(offsets_[0], offsets_[2], offsets_[1]));
    EXPECT_THAT(json_numbers(r.out, "end"), ElementsAre(offsets_[1], size_, offsets_[2]));
    // Where each page's coded data (and page 1's palette) ends: the gap
    // after page 1 is no page's.
    EXPECT_THAT(json_numbers(r.out, "coded_end"),
                ElementsAre(offsets_[1] - 100, size_, offsets_[2]));
    EXPECT_THAT(json_numbers(r.out, "unlisted_after"), ElementsAre(100, 0, 0));
    EXPECT_THAT(r.out, HasSubstr("\"compression\": \"Run Length\""));
    EXPECT_THAT(r.out, HasSubstr("\"format\": \"DCX\""));
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "]\n}\n");
}

TEST_F(InfoOnDcx, TextGivesOneLinePerPage) {
    const RunResult r = run_ok({"info", path_});
    const std::string first =
        "  page 1 of 3: 4 x 2 pixels, 8 bits per pixel, 150 x 75 dpi, Run Length, bytes " +
        std::to_string(offsets_[0]) + "-" + std::to_string(offsets_[1]) + " (" +
        std::to_string(offsets_[1] - offsets_[0]) + " bytes); coded data to byte " +
        std::to_string(offsets_[1] - 100) + ", 100 bytes unlisted after it\n";
    EXPECT_THAT(r.out, HasSubstr(path_ + ": DCX file, 3 pages\n" + first));
    EXPECT_THAT(r.out, HasSubstr("  page 3 of 3: 20 x 3 pixels, 1 bit per pixel, 300 x 300 dpi"));
}

TEST(InfoOnPcx, PlainFileIsOnePageFromOffsetZero) {
    TempDir dir;
    const Bytes file = page1(9, 4);
    write_file(dir.file("a.pcx"), file);
    const RunResult r = run_ok({"info", "--json", dir.file("a.pcx")});
    EXPECT_THAT(r.out, HasSubstr("\"format\": \"PCX\""));
    EXPECT_THAT(json_numbers(r.out, "start"), ElementsAre(0));
    EXPECT_THAT(json_numbers(r.out, "end"), ElementsAre(file.size()));
    EXPECT_THAT(json_numbers(r.out, "decoded_bytes"), ElementsAre(16));  // 4 rows of 4 bytes
}

TEST(InfoOnPcx, ThreeOneBitPlanesReportFourBits) {
    TempDir dir;
    write_file(dir.file("a.pcx"), PcxBuilder()
                                      .BitsPerPixel(1)
                                      .NPlanes(3)
                                      .Size(8, 1)
                                      .BytesPerLine(2)
                                      .Rows({{0, 0}, {0, 0}, {0, 0}})
                                      .Build());
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir.file("a.pcx")}).out, "bits_per_pixel"),
                ElementsAre(4));
}

TEST(InfoErrors, ABadPageOrFileIsReportedAndTheRestStillShown) {
    TempDir dir;
    const Bytes deep = PcxBuilder().NPlanes(2).Rows({{1, 2, 3, 4}, {5, 6, 7, 8}}).Build();
    write_file(dir.file("mixed.dcx"),
               DcxBuilder().Page(page1(8, 1)).Page(deep).Page(page1(16, 2)).Build());
    write_text(dir.file("text.pcx"), "not an image");
    write_file(dir.file("good.pcx"), page1(8, 8));

    const RunResult text =
        run_tool({"info", dir.file("mixed.dcx"), dir.file("text.pcx"), dir.file("good.pcx")});
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_THAT(
        text.out,
        HasSubstr(
            "  page 2: not a valid PCX page (bad header or unsupported depth); it has 16 bits"));
    EXPECT_THAT(text.out, HasSubstr("  page 3 of 3: 16 x 2 pixels"));
    EXPECT_THAT(text.out, HasSubstr("good.pcx: PCX file, 1 page\n"));
    EXPECT_THAT(text.err, HasSubstr("mixed.dcx: page 2: not a valid PCX page"));
    EXPECT_THAT(text.err, HasSubstr("text.pcx: not a PCX or DCX file"));

    const RunResult json =
        run_tool({"info", "--json", dir.file("mixed.dcx"), dir.file("text.pcx")});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_THAT(json.out, HasSubstr("{\"page\": 2, \"error\": \"not a valid PCX page"));
    EXPECT_THAT(json.out, HasSubstr("\"file\": \"" + dir.file("text.pcx") +
                                    "\", \"error\": \"not a PCX or DCX file\""));
}

TEST(InfoErrors, JsonEscapesFileNames) {
    TempDir dir;
    const std::string name = dir.file("quote\"back\\slash.pcx");
    write_file(name, page1(8, 1));
    const RunResult r = run_ok({"info", "--json", name});
    EXPECT_THAT(r.out, HasSubstr("quote\\\"back\\\\slash.pcx\""));
}

}  // namespace
}  // namespace pcxtool_test
