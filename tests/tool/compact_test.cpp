// Guards against `pages compact` dropping a byte that a listed page's load reads, or giving a page
// bytes that were not its own: every page converts exactly as it did before the compaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;

// A 1-bit page of 16 x 4 whose rows are `fill`.
Bytes page1(uint8_t fill) {
    return PcxBuilder()
        .BitsPerPixel(1)
        .Size(16, 4)
        .BytesPerLine(2)
        .ColorMapEntry(0, 0, 0, 0)
        .ColorMapEntry(1, 255, 255, 255)
        .Rows(std::vector<Bytes>(4, Bytes{fill, static_cast<uint8_t>(~fill)}))
        .Build();
}

// An 8-bit page of 24 x 40 rows of literals 0..23 (960 code bytes, one of
// them 0x0C), without a palette behind its codes.
Bytes page8_codes() {
    std::vector<Bytes> rows(40, Bytes(24));
    for (Bytes& row : rows) {
        for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x);
    }
    return PcxBuilder().Size(24, 40).BytesPerLine(24).Rows(rows).Build();
}

Bytes palette(uint8_t base) {
    Bytes rgb(768);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(base + i);
    return rgb;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct CompactCase {
    const char* name;
    std::function<Bytes()> make;
    friend void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }
};

// What converting one page gives: its status, its message without the
// file's name, and its pixels.
struct Converted {
    int exit_code = 0;
    std::string message;
    Bytes ppm;
    friend bool operator==(const Converted&, const Converted&) = default;
};

std::vector<Converted> convert_each_page(const TempDir& dir, const std::string& file,
                                         size_t pages) {
    std::vector<Converted> out;
    for (size_t p = 1; p <= pages; ++p) {
        const std::string ppm = dir.file("page.ppm");
        const RunResult r =
            run_tool({"convert", "--lenient", "--page", std::to_string(p), file, ppm});
        Converted c;
        c.exit_code = r.exit_code;
        c.message = r.err;
        for (size_t at = c.message.find(file); at != std::string::npos; at = c.message.find(file)) {
            c.message.erase(at, file.size());
        }
        if (file_exists(ppm)) {
            c.ppm = read_file(ppm);
            std::remove(ppm.c_str());
        }
        out.push_back(c);
    }
    return out;
}

class Compaction : public ::testing::TestWithParam<CompactCase> {};

TEST_P(Compaction, EveryPageConvertsAsBefore) {
    TempDir dir;
    const std::string book = dir.file("book.dcx");
    const Bytes original = GetParam().make();
    write_file(book, original);
    const size_t pages = pcxflt::test::DcxList(original).size();
    const std::vector<Converted> before = convert_each_page(dir, book, pages);
    run_ok({"pages", book, "compact"});
    EXPECT_EQ(pcxflt::test::DcxList(read_file(book)).size(), pages);
    const std::vector<Converted> after = convert_each_page(dir, book, pages);
    for (size_t p = 0; p < pages; ++p) {
        EXPECT_EQ(after[p].exit_code, before[p].exit_code) << "page " << p + 1;
        EXPECT_EQ(after[p].message, before[p].message) << "page " << p + 1;
        EXPECT_TRUE(after[p].ppm == before[p].ppm) << "page " << p + 1 << " changed";
    }
}

const CompactCase kLayouts[] = {
    {"OutOfOrderWithGaps",
     [] {
         DcxBuilder b;
         b.Page(page1(0x0F)).Gap(300).Page(page1(0x33)).Gap(7).Page(page1(0x55));
         const std::vector<uint32_t> at = b.PageOffsets();
         return b.Entries({at[2], at[0], at[1]}).Build();
     }},
    // Two entries list one page: each keeps its bytes.
    {"OnePageListedTwice",
     [] {
         DcxBuilder b;
         b.Page(page1(0x0F)).Page(page1(0x33));
         const std::vector<uint32_t> at = b.PageOffsets();
         return b.Entries({at[0], at[1], at[0]}).Build();
     }},
    // An entry past the file's end lists a page of no bytes: compacted, it
    // must not start where another page does and read that page's bytes.
    {"EntryPastTheEnd",
     [] {
         DcxBuilder b;
         b.Page(page1(0x0F)).Page(page1(0x33));
         const std::vector<uint32_t> at = b.PageOffsets();
         const Bytes built = b.Build();
         return DcxBuilder()
             .Page(page1(0x0F))
             .Page(page1(0x33))
             .Entries({at[0], static_cast<uint32_t>(built.size() + 50), at[1]})
             .Build();
     }},
    // The load takes this page's colours from its last 769 bytes, behind
    // bytes no code reaches.
    {"PaletteAtThePageEnd",
     [] {
         const Bytes codes = page8_codes();
         return DcxBuilder()
             .Page(cat({codes, Bytes(200, 0xEE), Bytes{0x0C}, palette(40)}))
             .Page(page1(0x33))
             .Build();
     }},
    // Without a palette the load finds none in the page's last 769 bytes
    // and takes grey levels; cut back to its codes, those bytes would be
    // codes, one of them the 0x0C mark.
    {"NoPaletteInItsLastBytes",
     [] {
         return DcxBuilder().Page(cat({page8_codes(), Bytes(1000, 0)})).Page(page1(0x33)).Build();
     }},
    // A page whose data ends before its rows, listed before another: its
    // rows end in blanks, before and after.
    {"CutPageBeforeAnother",
     [] {
         const Bytes cut = page1(0x0F);
         return DcxBuilder()
             .Page(Bytes(cut.begin(), cut.begin() + 128 + 3))
             .Gap(5, 0xC5)
             .Page(page1(0x33))
             .Build();
     }},
};

INSTANTIATE_TEST_SUITE_P(Tool, Compaction, ::testing::ValuesIn(kLayouts), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
