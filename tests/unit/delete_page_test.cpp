// Guards page deletion: the refusals in their order with the file left
// untouched, and on success one write of the shortened directory at offset
// 0 with every other byte, and the length, kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcxflt/filter.h"
#include "support/pcx_builder.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;

constexpr char kName[] = "pages.dcx";

// Pads the built image with fill up to size. The size matters most here, since it sets the offset
// of the page that follows.
Bytes Page(size_t size, uint8_t fill) {
    Bytes page = PcxBuilder().Build();
    page.resize(size, fill);
    return page;
}

// Pages at 4100, 9000 and 20000 in a file of 30 000 bytes.
DcxBuilder ThreePages() {
    // Each size is the distance to the next offset: 4100 + 4900 = 9000, 9000 + 11000 = 20000, and
    // 20000 + 10000 = 30000, the file length.
    return DcxBuilder().Page(Page(4900, 0x11)).Page(Page(11000, 0x22)).Page(Page(10000, 0x33));
}
// At 130 bytes a page, the second page starts at 4100 + 130 = 4230, the offset the two-page tests
// expect. The fill repeats after 256 pages.
DcxBuilder Pages(int count) {
    DcxBuilder builder;
    for (int i = 0; i < count; ++i) builder.Page(Page(130, static_cast<uint8_t>(i)));
    return builder;
}

// ---- Refusals, in the order the checks run -------------------------------

struct RefusalCase {
    const char* name;
    Bytes (*file)();  // null: no such file
    bool withName;
    uint32_t page;
    // Runs once the file is in place and before the deletion, so the fault hits only the call
    // under test.
    void (*inject)(TestHost&);
    int32_t status;
    // True where the open succeeds, even if a later step refuses; the test then expects exactly
    // one close.
    bool opened;
};

// Lets the test call inject without checking for null.
void NoFault(TestHost&) {}

// In a full directory the leading word, 1023 offsets and the terminator take 4 + 4 * 1023 + 4 =
// 4100 bytes, the whole block the filter reads. Such a file is refused with ERR_PAGE_RANGE even
// for page 1, while 1022 pages still take a deletion in kDeletions.
const RefusalCase kRefusals[] = {
    {"NoFileName", [] { return ThreePages().Build(); }, false, 2, NoFault, ERR_NO_FILE_NAME, false},
    {"MissingFile", nullptr, true, 2, NoFault, ERR_FILE_OPEN, false},
    {"OpenFails", [] { return ThreePages().Build(); }, true, 2, [](TestHost& h) { h.FailOpen(1); },
     ERR_FILE_OPEN, false},
    {"NoBlock", [] { return ThreePages().Build(); }, true, 2, [](TestHost& h) { h.FailAlloc(1); },
     ERR_NO_MEMORY, true},
    // A plain file is refused as such before the page number is looked at.
    {"PlainFilePageZero", [] { return Page(5000, 0x44); }, true, 0, NoFault, ERR_NOT_MULTIPAGE,
     true},
    {"PlainFileLastPage", [] { return Page(5000, 0x44); }, true, DELETE_LAST_PAGE, NoFault,
     ERR_NOT_MULTIPAGE, true},
    {"EmptyFile", [] { return Bytes{}; }, true, 1, NoFault, ERR_NOT_MULTIPAGE, true},
    {"NoPagesListed", [] { return DcxBuilder().DirectoryArea(8).Build(); }, true, 1, NoFault,
     ERR_NOT_MULTIPAGE, true},
    {"OnePageListed", [] { return Pages(1).Build(); }, true, 1, NoFault, ERR_NOT_MULTIPAGE, true},
    {"FullDirectory", [] { return Pages(1023).Build(); }, true, 1, NoFault, ERR_PAGE_RANGE, true},
    {"FullDirectoryLastPage", [] { return Pages(1023).Build(); }, true, DELETE_LAST_PAGE, NoFault,
     ERR_PAGE_RANGE, true},
    {"PageZero", [] { return ThreePages().Build(); }, true, 0, NoFault, ERR_PAGE_RANGE, true},
    {"PagePastEnd", [] { return ThreePages().Build(); }, true, 4, NoFault, ERR_PAGE_RANGE, true},
    {"AllButOneBitSet", [] { return ThreePages().Build(); }, true, 0xFFFFFFFEu, NoFault,
     ERR_PAGE_RANGE, true},
};

class DeleteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeleteRefusalTest, LeavesFileUntouched) {
    const RefusalCase& c = GetParam();
    TestHost host;
    const Bytes before = c.file != nullptr ? c.file() : Bytes{};
    if (c.file != nullptr) host.SetFile(kName, before);
    c.inject(host);
    DeleteRequest request{c.withName ? kName : nullptr, c.page};

    EXPECT_STATUS(fltDeletePage(&request), c.status);

    // Stricter than comparing contents: writing the same bytes back would fail here too.
    EXPECT_TRUE(host.CallsOf(HostCall::Write).empty());
    if (c.file != nullptr) {
        EXPECT_EQ(host.File(kName), before);
    }
    // A missing file must stay missing, so the attempt to open it may not create it.
    EXPECT_EQ(host.HasFile(kName), c.file != nullptr);
    EXPECT_EQ(request.nPage, c.page);
    const std::vector<CallRecord> opens = host.CallsOf(HostCall::Open);
    // One open is logged even when it fails, so a failed open is not retried. Without a name no
    // open is attempted.
    if (c.withName) {
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].arg[0], 0x8002);
        EXPECT_EQ(opens[0].arg[1], 0x80);
    } else {
        EXPECT_TRUE(opens.empty());
    }
    EXPECT_EQ(host.CallsOf(HostCall::Close).size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Delete, DeleteRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Deletions -----------------------------------------------------------

struct DeleteCase {
    const char* name;
    // Returns the builder, not its bytes, because the test needs it again to build the expected
    // file from listAfter.
    DcxBuilder (*file)();
    uint32_t page;
    std::vector<uint32_t> listAfter;
};

const DeleteCase kDeletions[] = {
    {"FirstOfThree", ThreePages, 1, {9000, 20000}},
    {"SecondOfThree", ThreePages, 2, {4100, 20000}},
    {"ThirdOfThree", ThreePages, 3, {4100, 9000}},
    {"LastOfThree", ThreePages, DELETE_LAST_PAGE, {4100, 9000}},
    {"FirstOfTwo", [] { return Pages(2); }, 1, {4230}},
    {"SecondOfTwo", [] { return Pages(2); }, 2, {4100}},
    // An unordered list: entries are removed by place, not by offset.
    {"UnorderedList",
     [] {
         // Entries changes the list and leaves the pages where they are. Place 2 now holds 4100,
         // so that offset goes, although page 2 by file position is at 9000.
         return ThreePages().Entries({20000, 4100, 9000});
     },
     2,
     {20000, 9000}},
    // The largest directory that still takes a deletion.
    {"LastOf1022", [] { return Pages(1022); }, DELETE_LAST_PAGE,
     [] {
         // Derived from the builder, not written out: 1022 offsets less the last leave 1021.
         std::vector<uint32_t> list = Pages(1022).PageOffsets();
         list.pop_back();
         return list;
     }()},
};

class DeletePageTest : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeletePageTest, RewritesOnlyTheDirectory) {
    const DeleteCase& c = GetParam();
    TestHost host;
    DcxBuilder builder = c.file();
    const Bytes before = builder.Build();
    host.SetFile(kName, before);
    DeleteRequest request{kName, c.page};

    ASSERT_STATUS(fltDeletePage(&request), STATUS_OK);

    // Same pages, same length; the directory lists one page less and the
    // old terminator's word behind it is still 0.
    const Bytes expected = builder.Entries(c.listAfter).Build();
    EXPECT_EQ(host.File(kName), expected);
    EXPECT_EQ(DcxList(host.File(kName)), c.listAfter);
    // This is the page count before the deletion. For three pages the write is 4 * 3 + 4 = 16
    // bytes: the leading word, the two remaining offsets and the new terminator.
    const uint32_t count = static_cast<uint32_t>(c.listAfter.size()) + 1;
    const std::vector<CallRecord> writes = host.CallsOf(HostCall::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].position, 0);
    EXPECT_EQ(writes[0].arg[1], 4 * count + 4);
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Delete, DeletePageTest, ::testing::ValuesIn(kDeletions),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DeletePage, ThreePagesWriteSixteenBytesAndReleaseHandleThenBlock) {
    TestHost host;
    host.SetFile(kName, ThreePages().Build());
    DeleteRequest request{kName, 2};

    ASSERT_STATUS(fltDeletePage(&request), STATUS_OK);

    // Reading leaves the file position at 4100, so the second seek to 0 has to come before the
    // write. The log also pins one 4100-byte block for the whole call, freed only after the handle
    // is closed.
    EXPECT_THAT(
        host.LogText(),
        ElementsAre("HostOpen(\"pages.dcx\", 0x8002, 0x80) = 3", "HostAlloc(4100) = #1",
                    "HostSeek(3, 0, 0) = 0", "HostRead(3, 4100) = 4100", "HostSeek(3, 0, 0) = 0",
                    "HostWrite(3, 16) = 16", "HostClose(3)", "HostFree(#1)"));
    EXPECT_EQ(host.File(kName).size(), 30000u);
}

// Two pages: either can go, the one left cannot.
TEST(DeletePage, LastRemainingPageStays) {
    TestHost host;
    host.SetFile(kName, Pages(2).Build());
    DeleteRequest request{kName, 1};
    ASSERT_STATUS(fltDeletePage(&request), STATUS_OK);
    const Bytes onePage = host.File(kName);

    request.nPage = 1;
    // Page 1 does exist, so the number is not what is refused: a file listing a single page no
    // longer counts as multipage.
    EXPECT_STATUS(fltDeletePage(&request), ERR_NOT_MULTIPAGE);
    EXPECT_EQ(host.File(kName), onePage);
    EXPECT_THAT(DcxList(onePage), ElementsAre(4230u));
    EXPECT_TRUE(host.AllReleased());
}

// ---- Write failures --------------------------------------------------------

struct WriteFaultCase {
    const char* name;
    void (*inject)(TestHost&);
    uint32_t written;  // bytes of the new directory that reached the file
};

// The fault numbers count calls of that kind. Seek 1 precedes the directory read, so a fault on
// seek 2 strikes between the read and the write, and it must be reported as a write error with
// nothing written.
const WriteFaultCase kWriteFaults[] = {
    {"WriteFails", [](TestHost& h) { h.ShortWrite(1, 0); }, 0},
    {"WriteShort", [](TestHost& h) { h.ShortWrite(1, 10); }, 10},
    // Written anywhere but offset 0 the directory would land on page data.
    {"SeekFails", [](TestHost& h) { h.FailSeek(2); }, 0},
    {"SeekElsewhere", [](TestHost& h) { h.SeekElsewhere(2); }, 0},
};

class DeleteWriteFaultTest : public ::testing::TestWithParam<WriteFaultCase> {};

TEST_P(DeleteWriteFaultTest, LeavesDirectoryPartlyRewritten) {
    const WriteFaultCase& c = GetParam();
    TestHost host;
    const Bytes before = ThreePages().Build();
    host.SetFile(kName, before);
    c.inject(host);
    DeleteRequest request{kName, 1};

    EXPECT_STATUS(fltDeletePage(&request), ERR_FILE_WRITE);

    const Bytes deleted = ThreePages().Entries({9000, 20000}).Build();
    Bytes expected = before;
    // Only the first written bytes come from the new directory; the rest stays old. With 10 bytes,
    // the leading word, 9000 and the low half of 20000 arrive. The high halves are 0 in both
    // versions and the third entry is untouched, so the file then lists 9000, 20000, 20000.
    std::copy(deleted.begin(), deleted.begin() + c.written, expected.begin());
    EXPECT_EQ(host.File(kName), expected);
    // The handle and the block must be given back on the failing paths as well.
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Delete, DeleteWriteFaultTest, ::testing::ValuesIn(kWriteFaults),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pcxflt::test
