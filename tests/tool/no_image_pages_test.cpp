// Guards against pages without one complete row of data turned into outputs of blank rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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

// Far below the 768 MB that one such page would decode to, above what the
// sanitizers' own baseline takes.
constexpr long kPeakLimitKb = 64 * 1024;
// A failure of these tests must not fill the disk: no output may grow
// past this, whatever the tool does.
constexpr uint64_t kFileSizeGuard = uint64_t{64} << 20;

// A 16384 x 16384 24-bit page (768 MB of pixels), the largest the default
// pixel limit admits, and `codes` as all its data.
Bytes huge_page(const Bytes& codes) {
    return PcxBuilder().NPlanes(3).Size(16384, 16384).BytesPerLine(16384).Data(codes).Build();
}

void put_le32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 4,232 bytes: a full directory whose 1023 entries all list one huge page
// of four code bytes.
Bytes book_of_one_page() {
    Bytes file(4100);
    put_le32(file, 0, 0x3ADE68B1);  // the DCX magic
    for (size_t entry = 1; entry <= 1023; ++entry) put_le32(file, 4 * entry, 4100);
    const Bytes page = huge_page({0xFF, 0x11, 0xFF, 0x22});
    file.insert(file.end(), page.begin(), page.end());
    return file;
}

struct NoRowCase {
    const char* name;
    std::function<Bytes()> make;
    std::vector<std::string> args;  // IN is the input, DIR/... names in the directory
    friend void PrintTo(const NoRowCase& c, std::ostream* os) { *os << c.name; }
};

class PagesWithoutARow : public ::testing::TestWithParam<NoRowCase> {};

// Nothing is written for such a page, the message names the file and the
// page, and memory stays far below what the header claims.
TEST_P(PagesWithoutARow, AreErrorsThatWriteNothing) {
    TempDir dir;
    const std::string in = dir.file("in.pcx");
    write_file(in, GetParam().make());
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        args.push_back(a == "IN" ? in : a.starts_with("DIR/") ? dir.file(a.substr(4)) : a);
    }
    RunOptions options;
    options.file_size_bytes = kFileSizeGuard;
    // The sanitizer's quarantine keeps freed blocks resident; measure
    // what pcxtool itself holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    const RunResult r = run_tool(args, options);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(in + ": "));
    EXPECT_THAT(r.err, HasSubstr("holds not one complete row: its data ends in row 1 of"));
    EXPECT_LT(r.peak_rss_kb, kPeakLimitKb);
    EXPECT_EQ(list_dir(dir.path(), true), (std::vector<std::string>{"in.pcx", "out"}));
    EXPECT_TRUE(list_dir(dir.file("out"), true).empty());
    std::printf("[ memory   ] %s: peak %ld KB\n", GetParam().name, r.peak_rss_kb);
}

Bytes header_only() {
    return huge_page({});
}

const NoRowCase kNoRow[] = {
    {"HeaderOnlyToPpm", header_only, {"convert", "IN", "DIR/out.ppm"}},
    {"HeaderOnlyToPng", header_only, {"convert", "IN", "DIR/out.png"}},
    {"HeaderOnlyToPcx", header_only, {"convert", "IN", "DIR/out.pcx"}},
    {"HeaderOnlyLenient", header_only, {"convert", "--lenient", "IN", "DIR/out.ppm"}},
    {"HeaderOnlyAdded", header_only, {"pages", "DIR/book.dcx", "add", "IN"}},
    {"BookToPagePpms", book_of_one_page, {"convert", "IN", "DIR/out/p%d.ppm"}},
    {"BookToDcx", book_of_one_page, {"convert", "IN", "DIR/out/all.dcx"}},
    {"BookBatch", book_of_one_page, {"convert", "--to", "ppm", "--outdir", "DIR/out", "IN"}},
};

INSTANTIATE_TEST_SUITE_P(Tool, PagesWithoutARow, ::testing::ValuesIn(kNoRow), CaseName());

// An 8 x 3 24-bit page: one row is 24 code bytes of distinct literals.
Bytes first_row_codes(size_t bytes) {
    Bytes codes;
    for (size_t i = 0; i < bytes; ++i) codes.push_back(static_cast<uint8_t>(i * 5 + 1));
    return codes;
}

Bytes small_page(size_t codeBytes, uint8_t encoding = 1) {
    return PcxBuilder()
        .NPlanes(3)
        .Size(8, 3)
        .BytesPerLine(8)
        .Encoding(encoding)
        .Data(first_row_codes(codeBytes))
        .Build();
}

struct RowCase {
    const char* name;
    std::function<Bytes()> make;
    bool converts;  // its missing rows are then blank, with a warning
    friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

class FirstRows : public ::testing::TestWithParam<RowCase> {};

// One complete row makes an image, cut short; a byte less makes none. A
// DCX page ends where the next starts: its first row is never completed
// from another page's bytes.
TEST_P(FirstRows, DecideWhetherAPageIsAnImage) {
    TempDir dir;
    const std::string in = dir.file("in.dcx");
    write_file(in, GetParam().make());
    const RunResult r = run_tool({"convert", "--page", "1", in, dir.file("out.ppm")});
    if (GetParam().converts) {
        EXPECT_THAT(r.err, Not(HasSubstr("complete row")));
        EXPECT_TRUE(file_exists(dir.file("out.ppm"))) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_THAT(r.err, HasSubstr("in.dcx: "));
        EXPECT_THAT(r.err, HasSubstr("holds not one complete row: its data ends in row 1 of 3"));
        EXPECT_FALSE(file_exists(dir.file("out.ppm")));
    }
}

const RowCase kRows[] = {
    {"WholeFirstRow", [] { return small_page(24); }, true},
    {"OneByteShort", [] { return small_page(23); }, false},
    {"StoredWholeFirstRow", [] { return small_page(24, 0); }, true},
    {"StoredOneByteShort", [] { return small_page(23, 0); }, false},
    {"RowEndsInTheNextPage",
     [] { return DcxBuilder().Page(small_page(12)).Page(small_page(72)).Build(); }, false},
    {"RowEndsInItsOwnPage",
     [] { return DcxBuilder().Page(small_page(24)).Page(small_page(72)).Build(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Tool, FirstRows, ::testing::ValuesIn(kRows), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
