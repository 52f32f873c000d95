// Guards against wrong page facts and byte ranges in `info`, in text and
// in JSON, for plain, multi-page and damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds small PCX pages and DCX files whose geometry and offsets are known, runs the info command
// on them and checks the facts it prints. The page helpers fill a page with one byte value, as the
// layout matters here and not the picture. JSON is checked through json_numbers, which gives the
// values of a key in output order, so expected lists follow page order and an empty list means
// that the key is absent. Text output is checked by substrings. Tests on damaged input call
// run_tool, and not run_ok, since info may then report failure.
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

// Rows are padded to an even number of bytes: 20 pixels need 3 bytes and get 4, 9 pixels need 2
// and stay at 2. No colour map entry is set, which is why info calls the palette of such a page
// the default one.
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

// One row takes three lines, one for each plane, hence 3 * h lines; a width of 5 is padded to 6
// bytes a line. No resolution is set, so info shows the builder's own, 72 by 72.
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
    // Pages are stored as 8-bit, gap, 1-bit, 24-bit, but listed as 8-bit, 24-bit, 1-bit. Page 2 is
    // therefore the last one in the file and page 3 the middle one. The offsets must be read from
    // the builder before Entries, which takes them in the new order. GoogleTest runs this on a new
    // fixture object for every test.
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
    // In stored order, not page order: page 2 starts at offsets_[2] and page 3 at offsets_[1].
    std::vector<uint32_t> offsets_;
    // Also the end of page 2, which no listed offset follows.
    uint32_t size_ = 0;
};

TEST_F(InfoOnDcx, JsonGivesEveryPageAndItsBytes) {
    const RunResult r = run_ok({"info", "--json", path_});
    EXPECT_THAT(json_numbers(r.out, "page"), ElementsAre(1, 2, 3));
    EXPECT_THAT(json_numbers(r.out, "page_count"), ElementsAre(3, 3, 3, 3));  // file, then pages
    EXPECT_THAT(json_numbers(r.out, "width"), ElementsAre(4, 5, 20));
    EXPECT_THAT(json_numbers(r.out, "height"), ElementsAre(2, 2, 3));
    EXPECT_THAT(json_numbers(r.out, "bits_per_pixel"), ElementsAre(8, 24, 1));
    // The 72 belongs to the 24-bit page, built without a resolution.
    EXPECT_THAT(json_numbers(r.out, "x_dpi"), ElementsAre(150, 72, 300));
    EXPECT_THAT(json_numbers(r.out, "y_dpi"), ElementsAre(75, 72, 300));
    // Decoded rows are padded to a multiple of 4 bytes: the 24-bit page has 5 * 3 = 15 bytes a
    // row, padded to 16, and two rows make 32. The 1-bit page has 20 bits in 4 bytes, and three
    // rows make 12.
    EXPECT_THAT(json_numbers(r.out, "decoded_bytes"), ElementsAre(8, 32, 12));
    // Page 1 covers the gap up to page 3's offset; page 2 runs to the end.
    EXPECT_THAT(json_numbers(r.out, "start"), ElementsAre(offsets_[0], offsets_[2], offsets_[1]));
    EXPECT_THAT(json_numbers(r.out, "end"), ElementsAre(offsets_[1], size_, offsets_[2]));
    // Where each page's coded data (and page 1's palette) ends: the gap
    // after page 1 is no page's.
    EXPECT_THAT(json_numbers(r.out, "coded_end"),
                ElementsAre(offsets_[1] - 100, size_, offsets_[2]));
    // The 100 bytes lie inside page 1's range but after its coded data; the other two pages end
    // where their data does.
    EXPECT_THAT(json_numbers(r.out, "unlisted_after"), ElementsAre(100, 0, 0));
    EXPECT_THAT(r.out, HasSubstr("\"compression\": \"Run Length\""));
    EXPECT_THAT(r.out, HasSubstr("\"format\": \"DCX\""));
    EXPECT_EQ(r.out.front(), '{');
    // The last four characters close the array and the outer object, so output cut short or
    // followed by other text fails here.
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "]\n}\n");
}

TEST_F(InfoOnDcx, TextGivesOneLinePerPage) {
    const RunResult r = run_ok({"info", path_});
    const std::string first =
        "  page 1 of 3: 4 x 2 pixels, 8 bits per pixel (1 plane of 8 bits, version 5, encoding 1, "
        "trailing palette), 150 x 75 dpi, Run Length, bytes " +
        std::to_string(offsets_[0]) + "-" + std::to_string(offsets_[1]) + " (" +
        std::to_string(offsets_[1] - offsets_[0]) + " bytes); coded data to byte " +
        std::to_string(offsets_[1] - 100) + ", 100 bytes unlisted after it\n";
    // The file line and the first page line are matched as one string, so nothing may stand
    // between them.
    EXPECT_THAT(r.out, HasSubstr(path_ + ": DCX file, 3 pages\n" + first));
    EXPECT_THAT(r.out, HasSubstr("  page 3 of 3: 20 x 3 pixels, 1 bit per pixel (1 plane of 1 bit, "
                                 "version 5, encoding 1, default palette), 300 x 300 dpi"));
}

TEST(InfoOnPcx, PlainFileIsOnePageFromOffsetZero) {
    TempDir dir;
    const Bytes file = page1(9, 4);
    write_file(dir.file("a.pcx"), file);
    const RunResult r = run_ok({"info", "--json", dir.file("a.pcx")});
    EXPECT_THAT(r.out, HasSubstr("\"format\": \"PCX\""));
    EXPECT_THAT(json_numbers(r.out, "start"), ElementsAre(0));
    // The end is exclusive: it equals the file size, one past the last byte.
    EXPECT_THAT(json_numbers(r.out, "end"), ElementsAre(file.size()));
    EXPECT_THAT(json_numbers(r.out, "decoded_bytes"), ElementsAre(16));  // 4 rows of 4 bytes
}

// --- how each page is laid out ------------------------------------------------

struct LayoutCase {
    const char* name;
    uint8_t bits;  // per plane
    uint8_t planes;
    uint8_t version;
    bool trailing;    // a 256-colour palette at the page's end
    uint8_t colour1;  // header entry 1's red (entry 0 is black)
    int64_t depth;    // what fltInfo reports
    const char* palette;
    // Zero bytes after the data: an 8-bit page without its palette must
    // still reach byte 769, where the load looks for one.
    size_t padding = 0;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class PageLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Two 1-bit planes and one packed 2-bit plane both report 2 bits per
// pixel; the layout tells them apart, and says where the colours come from.
TEST_P(PageLayouts, TextAndJsonGiveThePlanesAndThePalette) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const int16_t width = 16;
    const auto bpl = static_cast<int16_t>(((width * c.bits + 7) / 8 + 1) / 2 * 2);
    PcxBuilder builder;
    builder.BitsPerPixel(c.bits)
        .NPlanes(c.planes)
        .Version(c.version)
        .Size(width, 2)
        .BytesPerLine(bpl)
        .ColorMapEntry(1, c.colour1, 0, 0)
        .Rows(std::vector<Bytes>(2u * c.planes, Bytes(static_cast<size_t>(bpl), 0x21)));
    if (c.trailing) builder.TrailingPalette(Bytes(768, 5));
    Bytes file = builder.Build();
    file.resize(file.size() + c.padding, 0);
    write_file(dir.file("a.pcx"), file);

    const std::string json = run_ok({"info", "--json", dir.file("a.pcx")}).out;
    EXPECT_THAT(json_numbers(json, "bits_per_pixel"), ElementsAre(c.depth));
    EXPECT_THAT(json_numbers(json, "planes"), ElementsAre(c.planes));
    EXPECT_THAT(json_numbers(json, "bits_per_plane"), ElementsAre(c.bits));
    EXPECT_THAT(json_numbers(json, "version"), ElementsAre(c.version));
    EXPECT_THAT(json_numbers(json, "encoding"), ElementsAre(1));
    EXPECT_THAT(json, HasSubstr(std::string("\"palette\": \"") + c.palette + "\""));

    const std::string text = run_ok({"info", dir.file("a.pcx")}).out;
    const std::string planes =
        std::to_string(c.planes) + (c.planes == 1 ? " plane of " : " planes of ");
    const std::string bits = std::to_string(c.bits) + (c.bits == 1 ? " bit" : " bits");
    const std::string palette =
        std::string(c.palette) == "none" ? "no palette" : std::string(c.palette) + " palette";
    EXPECT_THAT(text, HasSubstr("(" + planes + bits + ", version " + std::to_string(c.version) +
                                ", encoding 1, " + palette + ")"));
}

const LayoutCase kLayouts[] = {
    {"TwoOneBitPlanes", 1, 2, 5, false, 200, 2, "header"},
    {"OnePackedTwoBitPlane", 2, 1, 5, false, 200, 2, "header"},
    {"ThreePlanesVersionFour", 1, 3, 4, false, 200, 4, "default"},
    {"ThreePlanesVersionFive", 1, 3, 5, false, 200, 4, "header"},
    {"FourPlanes", 1, 4, 5, false, 200, 4, "header"},
    {"EightBitsTrailing", 8, 1, 5, true, 200, 8, "trailing"},
    {"EightBitsWithoutPalette", 8, 1, 5, false, 200, 8, "default", 800},
    {"EightBitsVersionThree", 8, 1, 3, true, 200, 8, "default"},
    {"OneBitTwoColours", 1, 1, 5, false, 200, 1, "header"},
    {"OneBitEqualEntries", 1, 1, 5, false, 0, 1, "default"},
    {"TrueColour", 8, 3, 5, false, 200, 24, "none"},
    // What other programs write for pictures with transparency: convert
    // reads it as RGB, so info describes it too.
    {"FourEightBitPlanes", 8, 4, 5, false, 200, 32, "none"},
};

INSTANTIATE_TEST_SUITE_P(Tool, PageLayouts, ::testing::ValuesIn(kLayouts), CaseName());

// Three 1-bit planes can form the indices 0 to 7, yet the reported depth is 4 and not the product
// 3 * 1.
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

// A page longer than the scan's reads (a quarter of a megabyte), cut at
// points around the first read's end and elsewhere: where its data ends and
// the first row without data. Each row codes as a literal, 499 runs of two
// and a literal, so a run may be split between reads.
TEST(InfoOnPcx, ALongPageCutAnywhereEndsWhereItsCodesDo) {
    constexpr size_t kRows = 600;
    // Serves for both coded and decoded bytes of a row, as the two are equal here: 1 + 499 * 2 + 1
    // = 1000. Changing the row's codes breaks that, and the sums in the loop below with it.
    constexpr size_t kRowBytes = 1000;
    Bytes codes;
    for (size_t y = 0; y < kRows; ++y) {
        codes.push_back(0x01);
        for (size_t k = 0; k < 499; ++k) {
            codes.push_back(0xC2);
            // 0xE7 would itself be a run code if read as one, so a scan that loses its place
            // between a count and its value goes wrong visibly.
            codes.push_back(static_cast<uint8_t>(k % 2 == 0 ? 0x55 : 0xE7));
        }
        codes.push_back(0x01);
    }
    const Bytes page = PcxBuilder()
                           .BitsPerPixel(1)
                           .Size(static_cast<int16_t>(8 * kRowBytes), kRows)
                           .BytesPerLine(kRowBytes)
                           .Data(codes)
                           .Build();
    TempDir dir;
    // 262144 is a quarter of a megabyte, so the cuts fall just before, on and after the end of the
    // first read; 524289 is one byte past the second. 1000 ends exactly on a row, and 599999 loses
    // just the last literal.
    for (const size_t kept : {size_t{0}, size_t{1}, size_t{2}, size_t{999}, size_t{1000},
                              size_t{1001}, size_t{262143}, size_t{262144}, size_t{262145},
                              size_t{262146}, size_t{400000}, size_t{524289}, size_t{599999}}) {
        // What `kept` code bytes expand to; a count without its value
        // expands to nothing and is not part of the data.
        const size_t within = kept % kRowBytes;
        // A row's first byte is a literal and each full pair after it adds two. For 262144 bytes
        // kept, within is 144: 262 full rows, then 1 + 2 * 71 = 143 bytes, 262143 in all.
        const size_t decoded =
            kept / kRowBytes * kRowBytes + (within == 0 ? 0 : 1 + 2 * ((within - 1) / 2));
        // After the first literal, counts sit at odd positions, so an even remainder leaves a
        // count as the last byte. A remainder of 0 doesn't, because a row ends in a literal.
        const bool endsOnCount = within >= 2 && within % 2 == 0;
        // 128 is the length of the PCX header, which stays whole even when no code byte is kept.
        write_file(dir.file("cut.pcx"), Bytes(page.begin(), page.begin() + 128 + kept));
        const RunResult r = run_tool({"info", "--json", dir.file("cut.pcx")});
        // Rows count from 1: nothing kept gives row 1, and 1000 bytes fill the first row and give
        // row 2.
        EXPECT_THAT(json_numbers(r.out, "data_ends_in_row"), ElementsAre(decoded / kRowBytes + 1))
            << kept << " bytes kept";
        EXPECT_THAT(json_numbers(r.out, "coded_end"),
                    ElementsAre(128 + kept - (endsOnCount ? 1 : 0)))
            << kept << " bytes kept";
    }
    write_file(dir.file("whole.pcx"), page);
    const std::string json = run_ok({"info", "--json", dir.file("whole.pcx")}).out;
    // A complete page must not have this key at all.
    EXPECT_THAT(json_numbers(json, "data_ends_in_row"), ElementsAre());
    EXPECT_THAT(json_numbers(json, "coded_end"), ElementsAre(page.size()));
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
    // The listing shows where the bad page lies; what is wrong with it is
    // said once, on stderr, as convert says it.
    EXPECT_THAT(text.out, HasSubstr("  page 2 of 3: unreadable (2 planes of 8 bits"));
    EXPECT_THAT(text.out, Not(HasSubstr("not a valid PCX page")));
    EXPECT_THAT(text.out, HasSubstr("  page 3 of 3: 16 x 2 pixels"));
    EXPECT_THAT(text.out, HasSubstr("good.pcx: PCX file, 1 page\n"));
    const std::string bad =
        "mixed.dcx: page 2: not a valid PCX page (bad header or unsupported depth); it has 16 "
        "bits per pixel\n";
    EXPECT_THAT(text.err, HasSubstr(bad));
    EXPECT_EQ(text.err.find(bad), text.err.rfind(bad)) << "said once";
    EXPECT_THAT(text.err, HasSubstr("text.pcx: not a PCX or DCX file"));
    EXPECT_THAT(run_tool({"convert", "--page", "2", dir.file("mixed.dcx"), dir.file("o.png")}).err,
                HasSubstr(bad));

    const RunResult json =
        run_tool({"info", "--json", dir.file("mixed.dcx"), dir.file("text.pcx")});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_THAT(json.out, HasSubstr("{\"page\": 2, \"error\": \"page 2: not a valid PCX page"));
    EXPECT_THAT(json.out, HasSubstr("\"file\": \"" + dir.file("text.pcx") +
                                    "\", \"error\": \"not a PCX or DCX file\""));
}

TEST(InfoErrors, JsonEscapesFileNames) {
    TempDir dir;
    const std::string name = dir.file("quote\"back\\slash.pcx");
    write_file(name, page1(8, 1));
    const RunResult r = run_ok({"info", "--json", name});
    // The file name has one quote and one backslash; JSON must put a backslash before each. The
    // match ends with the string's closing quote.
    EXPECT_THAT(r.out, HasSubstr("quote\\\"back\\\\slash.pcx\""));
}

}  // namespace
}  // namespace pcxflt::tool_test
