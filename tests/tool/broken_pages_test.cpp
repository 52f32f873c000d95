// Guards against info and convert disagreeing about a broken page, against messages said twice or
// on stdout, and against pages without one complete row of data (or with plane lines too short for
// their width) being converted as if whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;
using ::testing::HasSubstr;
using ::testing::Not;

// An 8-bit page of `width` x `height` in one grey level, with its palette.
Bytes page8(int16_t width, int16_t height) {
    const auto line = static_cast<int16_t>(width + (width & 1));
    return PcxBuilder()
        .Size(width, height)
        .BytesPerLine(line)
        .Rows(std::vector<Bytes>(static_cast<size_t>(height), Bytes(static_cast<size_t>(line), 9)))
        .TrailingPalette(Bytes(768, 3))
        .Build();
}

// A 1-bit page of 16 x `height`, every pixel colour 1.
Bytes page1(int16_t height, int16_t line = 2) {
    return PcxBuilder()
        .BitsPerPixel(1)
        .Size(16, height)
        .BytesPerLine(line)
        .ColorMapEntry(0, 0, 0, 0)
        .ColorMapEntry(1, 255, 255, 255)
        .Rows(
            std::vector<Bytes>(static_cast<size_t>(height), Bytes(static_cast<size_t>(line), 0xFF)))
        .Build();
}

Bytes prefix(const Bytes& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
}

struct BrokenCase {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    uint32_t page;        // for convert --page; 1 for plain files
    const char* message;  // after "FILE: ", as both commands print it
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenPages : public ::testing::TestWithParam<BrokenCase> {};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// info and convert say the same, once each, on stderr; convert writes nothing.
TEST_P(BrokenPages, InfoAndConvertSayTheSameOnceAndNothingIsWritten) {
    const BrokenCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file(c.file);
    write_file(input, c.make());
    const std::string line = input + ": " + c.message + "\n";

    const RunResult info = run_tool({"info", input});
    EXPECT_EQ(info.exit_code, 1) << info.err;
    EXPECT_EQ(count_of(info.err, line), 1u) << info.err;
    EXPECT_THAT(info.out, Not(HasSubstr(c.message)));
    const RunResult json = run_tool({"info", "--json", input});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(count_of(json.err, line), 1u) << json.err;

    const RunResult convert =
        run_tool({"convert", "--page", std::to_string(c.page), input, dir.file("out.ppm")});
    EXPECT_EQ(convert.exit_code, 1) << convert.err;
    EXPECT_EQ(count_of(convert.err, line), 1u) << convert.err;
    EXPECT_EQ(convert.out, "");
    EXPECT_EQ(list_dir(dir.path(), true), std::vector<std::string>{c.file});
}

const BrokenCase kBroken[] = {
    {"HundredBytes", "cut.pcx", [] { return prefix(page8(16, 16), 100); }, 1,
     "the file is cut short: 100 bytes, fewer than the 128 of a PCX header"},
    {"HeaderOnly", "head.pcx", [] { return prefix(page8(16, 16), 128); }, 1,
     "the page holds not one complete row: its data ends in row 1 of 16"},
    {"FirstRowCutShort", "row.pcx", [] { return prefix(page1(6), 128 + 1); }, 1,
     "the page holds not one complete row: its data ends in row 1 of 6"},
    {"LinesOfNoBytes", "zero.pcx",
     [] { return PcxBuilder().BitsPerPixel(1).Size(16, 4).BytesPerLine(0).Build(); }, 1,
     "the page holds no pixels: its plane lines are 0 bytes long"},
    {"PaletteOutOfReach", "short.pcx", [] { return prefix(page8(8, 4), 300); }, 1,
     "the page is too short to hold its 256-colour palette (file cut short?)"},
    {"UnsupportedDepth", "deep.pcx",
     [] {
         return PcxBuilder().NPlanes(2).Rows({{1, 2, 3, 4}, {5, 6, 7, 8}}).Build();
     },
     1, "page 1: not a valid PCX page (bad header or unsupported depth); it has 16 bits per pixel"},
    {"UnknownVersion", "v9.pcx", [] { return PcxBuilder().Version(9).Build(); }, 1,
     "not a PCX or DCX file (no PCX header where the page starts)"},
    {"EmptyDirectory", "none.dcx", [] { return DcxBuilder().Build(); }, 1,
     "the DCX directory lists no pages"},
    // Page 2 of three holds its header and a byte: it ends where page 3
    // starts, and no byte of page 3 is its data.
    {"DcxPageWithoutARow", "book.dcx",
     [] {
         return DcxBuilder().Page(page1(4)).Page(prefix(page1(4), 128 + 1)).Page(page1(4)).Build();
     },
     2, "page 2 holds not one complete row: its data ends in row 1 of 4"},
    {"DcxPageHeaderCutShort", "cut.dcx",
     [] { return DcxBuilder().Page(page1(4)).Page(prefix(page1(4), 50)).Page(page1(4)).Build(); },
     2, "page 2 is cut short: 50 bytes, fewer than the 128 of a PCX header"},
};

INSTANTIATE_TEST_SUITE_P(Tool, BrokenPages, ::testing::ValuesIn(kBroken), CaseName());

// A book with a page that holds no image: the pages before it are
// converted, none is written for it, and the run fails naming it.
TEST(BrokenPages, NothingIsWrittenForAPageWithoutARow) {
    TempDir dir;
    write_file(dir.file("book.dcx"),
               DcxBuilder().Page(page1(4)).Page(prefix(page1(4), 128)).Page(page1(4)).Build());
    const RunResult r = run_tool({"convert", dir.file("book.dcx"), dir.file("page-%d.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("book.dcx: page 2 holds not one complete row"));
    EXPECT_TRUE(file_exists(dir.file("page-1.png")));
    EXPECT_FALSE(file_exists(dir.file("page-2.png")));
}

// Plane lines shorter than the width: the columns they leave out are
// colour 0, which is damage like cut data: a warning naming the file and
// the page, exit 1 unless --lenient; info counts the columns.
TEST(ShortPlaneLines, ConvertWithAWarningAndInfoCountsTheColumns) {
    TempDir dir;
    // 16 pixels of 1 bit need 2 bytes a line; 1 byte holds 8.
    write_file(dir.file("narrow.pcx"), page1(3, 1));
    write_file(dir.file("narrow.dcx"), DcxBuilder().Page(page1(3)).Page(page1(3, 1)).Build());
    const std::string warning =
        "'s plane lines are too short for its width: they hold 8 of its 16 columns "
        "(BytesPerLine 1), and the columns from there on are blank (colour 0)";
    for (const auto& [file, page, name] :
         {std::tuple{"narrow.pcx", "1", "the page"}, {"narrow.dcx", "2", "page 2"}}) {
        const std::string input = dir.file(file);
        const std::string said = input + ": warning: " + name + warning;
        const RunResult failed = run_tool({"convert", "--page", page, input, dir.file("o.png")});
        EXPECT_EQ(failed.exit_code, 1) << failed.err;
        EXPECT_EQ(count_of(failed.err, said), 1u) << failed.err;
        const RunResult lenient =
            run_tool({"convert", "--lenient", "--page", page, input, dir.file("o.png")});
        EXPECT_EQ(lenient.exit_code, 0) << lenient.err;
        const Picture out = read_png(dir.file("o.png"));
        ASSERT_EQ(out.width, 16);
        for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(out.sample(x, 1), x < 8 ? 1 : 0) << x;

        const RunResult info = run_tool({"info", "--json", input});
        EXPECT_EQ(info.exit_code, 0) << "a warning, not an error";
        EXPECT_EQ(count_of(info.err, said), 1u) << info.err;
        EXPECT_EQ(json_numbers(info.out, "missing_columns").back(), 8);
    }
}

// A DCX page whose data runs out before its rows: its data ends where the
// next page starts, so info and the conversion agree on the first row
// without data, and the rows from there on are blank, not the next page's.
TEST(DcxPageEnd, ACutPageEndsAtTheNextPage) {
    TempDir dir;
    // Two of six rows (each codes as 0xC2 0xFF), then page 2.
    write_file(dir.file("book.dcx"),
               DcxBuilder().Page(prefix(page1(6), 128 + 2 * 2)).Page(page1(6)).Build());
    const RunResult info = run_tool({"info", "--json", dir.file("book.dcx")});
    EXPECT_EQ(json_numbers(info.out, "first_row_without_data"), (std::vector<int64_t>{2}));
    EXPECT_EQ(json_numbers(info.out, "data_ends_in_row"), (std::vector<int64_t>{3}));
    EXPECT_THAT(info.err, HasSubstr("book.dcx: warning: page 1 is cut short: its data ends in "
                                    "row 3 of 6"));
    const RunResult r =
        run_tool({"convert", "--lenient", "--page", "1", dir.file("book.dcx"), dir.file("o.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Picture out = read_png(dir.file("o.png"));
    ASSERT_EQ(out.height, 6);
    for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(out.sample(0, y), y < 2 ? 1 : 0) << "row " << y;
}

}  // namespace
}  // namespace pcxflt::tool_test
