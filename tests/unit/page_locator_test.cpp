// Guards the page locator: which byte range each page number selects in
// plain, empty, short, unordered and rewritten DCX layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/page_locator.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

// Every byte starts as 0x0A, and the words written over it are the magic at word 0, the entries
// from word 1 and, if asked, a closing zero. Nothing checks bounds, so fileSize must cover all of
// them: three entries with the zero need 20 bytes.
Bytes Dcx(const std::vector<uint32_t>& entries, uint32_t fileSize, bool terminate = true) {
    Bytes file(fileSize, 0x0A);
    auto put = [&](uint32_t index, uint32_t v) {
        // Low byte first, so the magic lands as B1 68 DE 3A. ThreeByteFileIsPlain holds just the
        // first three of these.
        for (int b = 0; b < 4; ++b) file[4 * index + b] = static_cast<uint8_t>(v >> (8 * b));
    };
    put(0, 0x3ADE68B1);
    for (uint32_t i = 0; i < entries.size(); ++i) put(i + 1, entries[i]);
    // Without this zero the word after the list keeps its filler, 0x0A0A0A0A, which is not an end
    // mark.
    if (terminate) put(static_cast<uint32_t>(entries.size()) + 1, 0);
    return file;
}

struct LocateCase {
    std::string name;
    Bytes file;
    uint32_t page;
    // The page number is passed by pointer and comes back changed: 0 becomes 1, 7 of three pages
    // becomes 3, and an empty list gives 0.
    uint32_t pageOut;
    uint32_t start;
    // Exclusive: a plain file of 5000 bytes gives 0 to 5000.
    uint32_t end;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LocateCase. Without it, failure messages would dump the struct's raw bytes.
void PrintTo(const LocateCase& c, std::ostream* os) {
    *os << c.name;
}

class LocatePageTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocatePageTest, FindsPageRange) {
    const LocateCase& c = GetParam();
    TestHost host;
    host.SetFile("f", c.file);
    const int32_t handle = host.OpenForProbe("f");
    uint32_t page = c.page;
    // Neither this value nor the next is expected by a case, so an output left unwritten fails the
    // comparison.
    uint32_t start = 0xDEAD;
    uint32_t end = 0xBEEF;
    ASSERT_STATUS(filter::LocatePage(handle, &page, &start, &end), STATUS_OK);
    EXPECT_EQ(page, c.pageOut);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    // One read of the whole block, never entry by entry.
    const auto reads = host.CallsOf(HostCall::Read);
    ASSERT_EQ(reads.size(), 1u);
    // 4100 bytes are 1025 words, the magic and 1024 more. The same size is expected for files
    // shorter than that.
    EXPECT_EQ(reads[0].arg[1], 4100);
    // Left at the end of the file.
    EXPECT_EQ(HostSeek(handle, 0, 1), static_cast<int32_t>(c.file.size()));
    HostClose(handle);
    EXPECT_TRUE(host.AllReleased());
}

// Page k starts at 4100 + 10 * (k - 1), so page 1023 starts at 14320.
std::vector<uint32_t> ManyEntries(uint32_t n) {
    std::vector<uint32_t> e;
    for (uint32_t i = 0; i < n; ++i) e.push_back(4100 + 10 * i);
    return e;
}

// The 1024th value, 14330, fills bytes 4096 to 4099. It must not count as an entry: page 1023 is
// expected to run to 20000, not to 14330.
Bytes FullDirectoryWithLastWord() {
    // 1023 entries, and the block's last word (entry 1024) not zero.
    return Dcx(ManyEntries(1024), 20000, /*terminate=*/false);
}

// A page ends at the smallest listed offset above its start and below the file size, or else at
// the file size. With 4100, 30000, 9000 in 40000 bytes, page 3 runs from 9000 to 30000.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LocatePageTest,
    ::testing::Values(
        LocateCase{"PlainFilePage1", Bytes(5000, 0x0A), 1, 1, 0, 5000},
        LocateCase{"PlainFileAnyPageIsPage1", Bytes(5000, 0x0A), 7, 1, 0, 5000},
        LocateCase{"PlainFileCountsOnePage", Bytes(5000, 0x0A), 65535, 1, 0, 5000},
        LocateCase{"EmptyFileIsPlain", Bytes{}, 1, 1, 0, 0},
        LocateCase{"ThreeByteFileIsPlain", Bytes{0xB1, 0x68, 0xDE}, 2, 1, 0, 3},
        LocateCase{"EmptyList", Dcx({}, 6000), 1, 0, 0, 6000},
        LocateCase{"Page0IsPage1", Dcx({4100, 9000, 20000}, 30000), 0, 1, 4100, 9000},
        LocateCase{"Page1", Dcx({4100, 9000, 20000}, 30000), 1, 1, 4100, 9000},
        LocateCase{"Page7OfThreeIsPage3", Dcx({4100, 9000, 20000}, 30000), 7, 3, 20000, 30000},
        LocateCase{"Page65535CountsPages", Dcx({4100, 5000, 6000, 7000, 8000}, 9000), 65535, 5,
                   8000, 9000},
        LocateCase{"UnorderedPage1", Dcx({4100, 30000, 9000}, 40000), 1, 1, 4100, 9000},
        LocateCase{"UnorderedPage2", Dcx({4100, 30000, 9000}, 40000), 2, 2, 30000, 40000},
        LocateCase{"UnorderedPage3", Dcx({4100, 30000, 9000}, 40000), 3, 3, 9000, 30000},
        // Page 2 replaced by a page appended at 30000: page 1 covers the
        // unlisted old page 2.
        LocateCase{"ReplacedPage1", Dcx({4100, 30000, 20000}, 38000), 1, 1, 4100, 20000},
        LocateCase{"ReplacedPage2", Dcx({4100, 30000, 20000}, 38000), 2, 2, 30000, 38000},
        LocateCase{"ReplacedPage3", Dcx({4100, 30000, 20000}, 38000), 3, 3, 20000, 30000},
        // Offsets equal to the start, or at or past the file's end, never end a page.
        LocateCase{"DuplicateOffsetIgnored", Dcx({4100, 4100, 6000}, 8000), 1, 1, 4100, 6000},
        LocateCase{"OffsetPastEndIgnored", Dcx({4100, 9000, 8000}, 8000), 1, 1, 4100, 8000},
        LocateCase{"FullDirectoryCounts1023", FullDirectoryWithLastWord(), 65535, 1023,
                   4100 + 10 * 1022, 20000},
        LocateCase{"FullDirectoryLastPage", FullDirectoryWithLastWord(), 5000, 1023,
                   4100 + 10 * 1022, 20000}),
    CaseName());

TEST(LocatePage, AllocationFailureLeavesOutputsUntouched) {
    TestHost host;
    host.SetFile("f", Bytes(100, 0x0A));
    const int32_t handle = host.OpenForProbe("f");
    host.FailAlloc(1);
    // A successful call on this plain file would give 1, 0 and 100, so any output written before
    // the failure shows.
    uint32_t page = 3;
    uint32_t start = 11;
    uint32_t end = 22;
    EXPECT_STATUS(filter::LocatePage(handle, &page, &start, &end), ERR_NO_MEMORY);
    EXPECT_EQ(page, 3u);
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(end, 22u);
    // The block is allocated before the file is read, so a refusal means no read at all.
    EXPECT_TRUE(host.CallsOf(HostCall::Read).empty());
    HostClose(handle);
    EXPECT_TRUE(host.AllReleased());
}

}  // namespace
}  // namespace pcxflt::test
