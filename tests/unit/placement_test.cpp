// Guards the layout of multi-page files after a page is added, inserted or
// replaced: the whole file, byte for byte, and the request's fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "placement_files.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kReopen = 0x800A;   // existing PCX or DCX file, pages in place
constexpr uint32_t kLook = 0x8102;     // created when missing, not cut: its start is read
constexpr uint32_t kNewFile = 0x8302;  // created, or cut to zero length
constexpr uint32_t kBoth = SAVE_REPLACE | SAVE_INSERT;

Bytes Foreign() {
    Bytes bytes = Noise(5000, 5);
    bytes[0] = 'G';  // neither a PCX header nor the DCX magic
    return bytes;
}
// A plain PCX file of 10000 bytes whose header the probe refuses to
// describe: four planes of 8 bits (red, green, blue, alpha), 32 bits that
// fltInfo answers with ERR_FILE_FORMAT.
Bytes Rgba10000() {
    Bytes page = PcxBuilder().BitsPerPixel(8).NPlanes(4).Build();
    const Bytes body = Noise(10000 - page.size(), 6);
    page.insert(page.end(), body.begin(), body.end());
    return page;
}
// The oldest Version the format knows, 0, whose file the host's probe
// cannot read (a probe of its own that fails).
Bytes VersionZero10000() {
    Bytes page = Plain10000();
    page[1] = 0;
    return page;
}
// A text file that happens to start with a line feed (10, the PCX
// Manufacturer byte): its Version byte is a letter, so it has no header.
Bytes TextWithLineFeed() {
    const std::string text =
        "\nThese are notes, not an image; the module must still take this "
        "file for another format and never for a page of its own.\n";
    Bytes bytes(text.begin(), text.end());
    while (bytes.size() < 300) bytes.insert(bytes.end(), text.begin() + 1, text.end());
    return bytes;
}
// The first 127 bytes of a valid header: too short for one.
Bytes CutHeader() {
    Bytes bytes = PcxBuilder().Build();
    bytes.resize(127);
    return bytes;
}
// A header of Version 6, which the format does not know.
Bytes VersionSix10000() {
    Bytes page = Plain10000();
    page[1] = 6;
    return page;
}
Bytes TwoPages() {
    return DcxBuilder().Page(P1()).Page(P2()).Build();
}
Bytes ThreePages() {
    return DcxBuilder().Page(P1()).Page(P2()).Page(P3()).Build();
}
// Pages 1 to 3 and the new page, as the directory lists them afterwards.
Bytes ThreePagesListedAs(const std::vector<uint32_t>& entries) {
    return DcxBuilder().Entries(entries).Page(P1()).Page(P2()).Page(P3()).Page(NewPage()).Build();
}
Bytes ThreePagesPlusNew() {
    return DcxBuilder().Page(P1()).Page(P2()).Page(P3()).Page(NewPage()).Build();
}
Bytes OnlyNewPage() {
    return DcxBuilder().Page(NewPage()).Build();
}
Bytes PlainPlusNew() {
    return DcxBuilder().Page(Plain10000()).Page(NewPage()).Build();
}
Bytes RgbaPlusNew() {
    return DcxBuilder().Page(Rgba10000()).Page(NewPage()).Build();
}
Bytes VersionZeroPlusNew() {
    return DcxBuilder().Page(VersionZero10000()).Page(NewPage()).Build();
}

// 1023 small pages: a full directory.
const Bytes& SmallPage() {
    static const Bytes page = PcxPage(130, 6);
    return page;
}
DcxBuilder FullDirectory() {
    DcxBuilder builder;
    for (int i = 0; i < 1023; ++i) builder.Page(SmallPage());
    return builder;
}

// How the host's InfoProc answers. RefusesDepth and NotPcx are fltInfo's
// own answers for a page of a depth it does not describe (Format already
// FILE_PCX) and for a start that is no PCX header it knows.
enum class Probe { ByContent, Fails, SaysForeign, RefusesDepth, NotPcx };

// The opens placement makes: a file the probe names PCX is reopened with its
// pages in place; any other is first opened without cutting it (created when
// missing) to read its start, then cut only when it holds neither the DCX
// magic nor a PCX header and is not new.
enum class Opens { Reopen, Look, LookThenNew };

std::vector<uint32_t> OpenFlags(Opens opens) {
    switch (opens) {
        case Opens::Reopen: return {kReopen};
        case Opens::Look: return {kLook};
        case Opens::LookThenNew: return {kLook, kNewFile};
    }
    return {};
}

struct PlacementCase {
    const char* name;
    Bytes (*before)();  // null: the file does not exist
    Probe probe;
    uint32_t saveFlags;
    int32_t page;
    uint32_t convertFlags;
    Bytes (*after)();  // the file once the save has written the new page
    uint32_t flagsAfter;
    int32_t pageAfter;
    uint32_t directoryBytes;  // length of the directory write at offset 0
    Opens opens;
    bool onlyDirectoryWritten;  // nothing moved, nothing padded
};

const PlacementCase kCases[] = {
    {"PlainFileGainsPage", [] { return Plain10000(); }, Probe::ByContent, 0, 2, 0, PlainPlusNew, 0,
     2, 16, Opens::Reopen, false},
    {"PageThreeToMissingFile", nullptr, Probe::ByContent, 0, 3, 0, OnlyNewPage, 0, 3, 12,
     Opens::Look, false},
    {"ForeignFileRebuilt", Foreign, Probe::ByContent, 0, 2, 0, OnlyNewPage, 0, 2, 12,
     Opens::LookThenNew, false},
    {"EmptyFileUsedAsItIs", [] { return Bytes{}; }, Probe::ByContent, 0, 2, 0, OnlyNewPage, 0, 2,
     12, Opens::Look, false},
    {"UnprobeableForeignFileRebuilt", Foreign, Probe::Fails, 0, 2, 0, OnlyNewPage, 0, 2, 12,
     Opens::LookThenNew, false},
    {"TextStartingWithLineFeedRebuilt", TextWithLineFeed, Probe::NotPcx, 0, 2, 0, OnlyNewPage, 0, 2,
     12, Opens::LookThenNew, false},
    {"HeaderCutShortRebuilt", CutHeader, Probe::NotPcx, 0, 2, 0, OnlyNewPage, 0, 2, 12,
     Opens::LookThenNew, false},
    {"UnknownVersionRebuilt", VersionSix10000, Probe::NotPcx, 0, 2, 0, OnlyNewPage, 0, 2, 12,
     Opens::LookThenNew, false},
    // A file that starts with a PCX header is a person's image whatever the
    // probe says of it: it is kept whole and becomes page 1.
    {"RgbaPcxKeptAsPageOne", Rgba10000, Probe::RefusesDepth, 0, 2, 0, RgbaPlusNew, 0, 2, 16,
     Opens::Look, false},
    {"RgbaPcxAppendedTo", Rgba10000, Probe::RefusesDepth, 0, 1, CONVERT_APPEND, RgbaPlusNew, 0, 1,
     16, Opens::Look, false},
    {"UnprobeablePcxKeptAsPageOne", VersionZero10000, Probe::Fails, 0, 2, 0, VersionZeroPlusNew, 0,
     2, 16, Opens::Look, false},
    {"PcxCalledForeignKeptAsPageOne", [] { return Plain10000(); }, Probe::SaysForeign, 0, 2, 0,
     PlainPlusNew, 0, 2, 16, Opens::Look, false},
    // The DCX magic keeps a file whose page 1 the host cannot probe, or
    // calls another format: its directory still lists every page.
    {"UnprobeableDcxKeepsPages", ThreePages, Probe::Fails, 0, 4, 0, ThreePagesPlusNew, 0, 4, 24,
     Opens::Look, true},
    {"DcxCalledForeignKeepsPages", ThreePages, Probe::SaysForeign, SAVE_REPLACE, 1, 0,
     [] {
         return ThreePagesListedAs({30000, 9000, 20000});
     },
     SAVE_REPLACE, 1, 20, Opens::Look, true},
    {"AppendWithPageOne", [] { return Plain10000(); }, Probe::ByContent, 0, 1, CONVERT_APPEND,
     PlainPlusNew, 0, 1, 16, Opens::Reopen, false},
    {"AppendClearsPlacementBits", [] { return Plain10000(); }, Probe::ByContent, kBoth, 1,
     CONVERT_APPEND, PlainPlusNew, 0, 1, 16, Opens::Reopen, false},
    {"ReplacePageOneOfPlainFile", [] { return Plain10000(); }, Probe::ByContent, SAVE_REPLACE, 1, 0,
     [] { return DcxBuilder().Entries({14100}).Page(Plain10000()).Page(NewPage()).Build(); },
     SAVE_REPLACE, 1, 12, Opens::Reopen, false},
    {"AppendToModuleFile", ThreePages, Probe::ByContent, 0, 4, 0, ThreePagesPlusNew, 0, 4, 24,
     Opens::Reopen, true},
    {"ReplacePageTwoOfThree", ThreePages, Probe::ByContent, SAVE_REPLACE, 2, 0,
     [] {
         return ThreePagesListedAs({4100, 30000, 20000});
     },
     SAVE_REPLACE, 2, 20, Opens::Reopen, true},
    {"InsertAtPageOne", TwoPages, Probe::ByContent, SAVE_INSERT, 1, 0,
     [] {
         return DcxBuilder()
             .Entries({20000, 4100, 9000})
             .Page(P1())
             .Page(P2())
             .Page(NewPage())
             .Build();
     },
     SAVE_INSERT, 1, 20, Opens::Reopen, true},
    {"InsertAtPageZeroIsPageOne", TwoPages, Probe::ByContent, SAVE_INSERT, 0, 0,
     [] {
         return DcxBuilder()
             .Entries({20000, 4100, 9000})
             .Page(P1())
             .Page(P2())
             .Page(NewPage())
             .Build();
     },
     SAVE_INSERT, 1, 20, Opens::Reopen, true},
    {"InsertAtPageThreeOfThree", ThreePages, Probe::ByContent, SAVE_INSERT, 3, 0,
     [] {
         return ThreePagesListedAs({4100, 9000, 30000, 20000});
     },
     SAVE_INSERT, 3, 24, Opens::Reopen, true},
    {"ReplacePastEndAppends", ThreePages, Probe::ByContent, SAVE_REPLACE, 9, 0, ThreePagesPlusNew,
     0, 9, 24, Opens::Reopen, true},
    {"InsertPastEndAppends", ThreePages, Probe::ByContent, SAVE_INSERT, 9, 0, ThreePagesPlusNew, 0,
     9, 24, Opens::Reopen, true},
    {"BothBitsReplace", ThreePages, Probe::ByContent, kBoth, 2, 0,
     [] {
         return ThreePagesListedAs({4100, 30000, 20000});
     },
     kBoth, 2, 20, Opens::Reopen, true},
    // Written elsewhere: a 20-byte directory with the first page at 20.
    // Every page moves up by 4080, to where this module would have put it.
    {"ForeignDirectoryMovedUp",
     [] { return DcxBuilder().DirectoryArea(20).Page(P1()).Page(P2()).Page(P3()).Build(); },
     Probe::ByContent, 0, 4, 0, ThreePagesPlusNew, 0, 4, 24, Opens::Reopen, false},
    {"EightByteDcxPadded", [] { return DcxBuilder().DirectoryArea(8).Build(); }, Probe::ByContent,
     0, 2, 0, OnlyNewPage, 0, 2, 12, Opens::Reopen, false},
    // Its one entry points past its end: the directory write makes the
    // file 16 bytes long, and the new page is listed where it then goes.
    {"TruncatedDcxListsPageBehindDirectory",
     [] { return DcxBuilder().DirectoryArea(12).Entries({4100}).Build(); }, Probe::ByContent, 0, 2,
     0,
     [] {
         return DcxBuilder().DirectoryArea(16).Entries({4100, 16}).Page(NewPage()).Build();
     },
     0, 2, 16, Opens::Reopen, true},
    {"FullDirectoryAcceptsReplace", [] { return FullDirectory().Build(); }, Probe::ByContent,
     SAVE_REPLACE, 5, 0,
     [] {
         DcxBuilder builder = FullDirectory();
         std::vector<uint32_t> entries = builder.PageOffsets();
         const uint32_t end = entries.back() + static_cast<uint32_t>(SmallPage().size());
         entries[4] = end;
         return builder.Entries(entries).Page(NewPage()).Build();
     },
     SAVE_REPLACE, 5, 4100, Opens::Reopen, true},
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, LeavesFileAndRequestAsDocumented) {
    const PlacementCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    if (c.probe == Probe::Fails) info.Returns(ERR_FILE_OPEN, -1);
    if (c.probe == Probe::SaysForeign) info.Returns(STATUS_OK, kForeignFormat);
    if (c.probe == Probe::RefusesDepth) info.Returns(ERR_FILE_FORMAT, FILE_PCX);
    if (c.probe == Probe::NotPcx) info.Returns(STATUS_NOT_PCX, -1);
    if (c.before != nullptr) host.SetFile(kPlacedFile, c.before());
    SaveRequest request = PlacementRequest(c.saveFlags, c.page, c.convertFlags);
    info.Attach(request);

    ASSERT_STATUS(PlaceAndWrite(request, NewPage()), STATUS_OK);

    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), c.after()));
    EXPECT_EQ(request.SaveFlags, c.flagsAfter);
    EXPECT_EQ(request.nPage, c.pageAfter);
    EXPECT_EQ(info.Calls(), 1);
    const std::vector<CallRecord> opens = host.CallsOf(HostCall::Open);
    const std::vector<uint32_t> flags = OpenFlags(c.opens);
    ASSERT_EQ(opens.size(), flags.size());
    for (size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].arg[0], flags[i]);
        EXPECT_EQ(opens[i].arg[1], 0x80);
    }

    // The directory goes in one write at offset 0, just before the page.
    const std::vector<CallRecord> writes = host.CallsOf(HostCall::Write);
    ASSERT_GE(writes.size(), 2u);
    const CallRecord& directory = writes[writes.size() - 2];
    EXPECT_EQ(directory.position, 0);
    EXPECT_EQ(directory.arg[1], c.directoryBytes);
    if (c.onlyDirectoryWritten) {
        EXPECT_EQ(writes.size(), 2u) << "data moved or padded";
        // The directory block, after the first bytes when the probe
        // did not name the file.
        EXPECT_THAT(host.CallsOf(HostCall::Read),
                    ::testing::SizeIs(c.opens == Opens::Reopen ? 1 : 2));
    }
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Placement, PlacementTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Files made by this module keep every directory in front of their first
// page: appending costs the directory write of 4 * count + 12 bytes and the
// page, whatever the number of pages.
class AppendCostTest : public ::testing::TestWithParam<int> {};

TEST_P(AppendCostTest, RewritesOnlyTheDirectory) {
    const int pages = GetParam();
    TestHost host;
    ScriptedInfo info;
    DcxBuilder builder;
    for (int i = 0; i < pages; ++i) builder.Page(SmallPage());
    host.SetFile(kPlacedFile, builder.Build());
    const uint32_t end = static_cast<uint32_t>(host.File(kPlacedFile).size());
    SaveRequest request = PlacementRequest(0, 1, CONVERT_APPEND);
    info.Attach(request);

    ASSERT_STATUS(PlaceAndWrite(request, NewPage()), STATUS_OK);

    const auto count = static_cast<uint32_t>(pages);
    EXPECT_THAT(host.LogText({HostCall::Read, HostCall::Write}),
                ElementsAre("HostRead(3, 4100) = 4100",
                            "HostWrite(3, " + std::to_string(4 * count + 12) +
                                ") = " + std::to_string(4 * count + 12),
                            "HostWrite(3, 700) = 700"));
    std::vector<uint32_t> expected = builder.PageOffsets();
    expected.push_back(end);
    EXPECT_EQ(DcxList(host.File(kPlacedFile)), expected);
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Placement, AppendCostTest, ::testing::Values(1, 2, 3, 500, 1022));

// A full directory takes no further entry, and says so before anything is
// written.
struct RefusalCase {
    const char* name;
    uint32_t saveFlags;
    int32_t page;
    uint32_t convertFlags;
};

class FullDirectoryTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FullDirectoryTest, RefusesAndChangesNothing) {
    const RefusalCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    const Bytes before = FullDirectory().Build();
    host.SetFile(kPlacedFile, before);
    SaveRequest request = PlacementRequest(c.saveFlags, c.page, c.convertFlags);
    info.Attach(request);

    EXPECT_STATUS(PlaceAndWrite(request, NewPage()), ERR_FILE_WRITE);

    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), before));
    EXPECT_TRUE(host.CallsOf(HostCall::Write).empty());
    EXPECT_THAT(host.AllocSizesRequested(), ElementsAre(4100u));
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Placement, FullDirectoryTest,
                         ::testing::Values(RefusalCase{"Append", 0, 1, CONVERT_APPEND},
                                           RefusalCase{"PageAfterLast", 0, 1024, 0},
                                           RefusalCase{"Insert", SAVE_INSERT, 5, 0},
                                           RefusalCase{"ReplacePastEnd", SAVE_REPLACE, 1024, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// Without a name or a probe nothing tells a plain PCX file from a foreign
// one; emptying it could lose its image, so placement opens nothing.
struct NoProbeCase {
    const char* name;
    bool withName;
    bool withProbe;
};

class CannotProbeTest : public ::testing::TestWithParam<NoProbeCase> {};

TEST_P(CannotProbeTest, OpensNothing) {
    const NoProbeCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    const Bytes before = ThreePages();
    host.SetFile(kPlacedFile, before);
    SaveRequest request = PlacementRequest(SAVE_INSERT, 0, CONVERT_APPEND);
    if (c.withProbe) info.Attach(request);
    if (!c.withName) request.pszFileName = nullptr;

    int32_t handle = 0;
    EXPECT_STATUS(filter::PlacePage(&request, kAnyPageBytes, &handle), ERR_FILE_CREATE);

    EXPECT_LT(handle, 0);
    EXPECT_EQ(info.Calls(), 0);
    EXPECT_TRUE(host.Log().empty());
    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), before));
    // Appending cleared the placement bits before the probe; the page is
    // only raised to 1 once a file is open.
    EXPECT_EQ(request.SaveFlags, 0u);
    EXPECT_EQ(request.nPage, 0);
}

INSTANTIATE_TEST_SUITE_P(Placement, CannotProbeTest,
                         ::testing::Values(NoProbeCase{"NoInfoProc", true, false},
                                           NoProbeCase{"NoFileName", false, true},
                                           NoProbeCase{"Neither", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PlacementOpen, FailedOpenLeavesNoHandleAndPageUnraised) {
    TestHost host;
    ScriptedInfo info;
    host.SetFile(kPlacedFile, ThreePages());
    host.FailOpen(1);
    SaveRequest request = PlacementRequest(SAVE_REPLACE, 0, CONVERT_APPEND);
    info.Attach(request);

    int32_t handle = 0;
    EXPECT_STATUS(filter::PlacePage(&request, kAnyPageBytes, &handle), ERR_FILE_CREATE);

    EXPECT_LT(handle, 0);
    EXPECT_TRUE(host.AllocSizesRequested().empty());
    EXPECT_EQ(request.SaveFlags, 0u);
    EXPECT_EQ(request.nPage, 0);
    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), ThreePages()));
    EXPECT_TRUE(host.AllReleased());
}

// Release order on success: the copy buffer once the room is made, the
// directory block once the directory is written; then the handle goes to
// the end of the file for the page.
TEST(PlacementRelease, BlocksGoBeforeThePageIsWritten) {
    TestHost host;
    ScriptedInfo info;
    host.SetFile(kPlacedFile, Plain10000());
    SaveRequest request = PlacementRequest(0, 2);
    info.Attach(request);

    int32_t handle = -1;
    ASSERT_STATUS(filter::PlacePage(&request, kAnyPageBytes, &handle), STATUS_OK);

    const std::vector<std::string> tail =
        host.LogText({HostCall::Alloc, HostCall::Free, HostCall::Write, HostCall::Seek});
    ASSERT_GE(tail.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(tail.begin(), tail.begin() + 2),
                ElementsAre("HostAlloc(4100) = #1", "HostSeek(3, 0, 0) = 0"));
    EXPECT_THAT(std::vector<std::string>(tail.end() - 5, tail.end()),
                ElementsAre("HostFree(#2)", "HostSeek(3, 0, 0) = 0", "HostWrite(3, 16) = 16",
                            "HostFree(#1)", "HostSeek(3, 0, 2) = 14100"));
    EXPECT_EQ(host.LiveBlocks(), 0u);
    HostClose(handle);
    EXPECT_TRUE(host.AllReleased());
}

// A page that could end past 2^31 - 1 would be listed where no seek reaches
// it: refused before anything is written, and before a foreign file is cut.
constexpr uint64_t kLastOffset = 0x7FFFFFFF;

struct ReachCase {
    const char* name;
    Bytes (*before)();   // null: the file does not exist
    uint64_t pageStart;  // where the page would go
    uint64_t beyond;     // page bytes past what fits
    bool fileOpened;     // refused only once the directory was read
};

class OutOfReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(OutOfReachTest, PageEndingPastLastOffsetIsRefused) {
    const ReachCase& c = GetParam();
    for (const bool tooLarge : {false, true}) {
        SCOPED_TRACE(tooLarge ? "one byte too many" : "fits exactly");
        TestHost host;
        ScriptedInfo info;
        if (c.before != nullptr) host.SetFile(kPlacedFile, c.before());
        SaveRequest request = PlacementRequest(0, 1, CONVERT_APPEND);
        info.Attach(request);
        const uint64_t pageBytes = kLastOffset - c.pageStart + (tooLarge ? c.beyond : 0);

        int32_t handle = -1;
        const int32_t status = filter::PlacePage(&request, pageBytes, &handle);
        if (handle >= 0) HostClose(handle);

        if (!tooLarge) {
            EXPECT_STATUS(status, STATUS_OK);
            EXPECT_EQ(DcxList(host.File(kPlacedFile)).back(), c.pageStart);
            continue;
        }
        EXPECT_STATUS(status, ERR_FILE_SEEK);
        EXPECT_TRUE(host.CallsOf(HostCall::Write).empty());
        EXPECT_EQ(host.CallsOf(HostCall::Open).empty(), !c.fileOpened);
        EXPECT_EQ(host.HasFile(kPlacedFile), c.before != nullptr);
        if (c.before != nullptr) {
            EXPECT_TRUE(SameBytes(host.File(kPlacedFile), c.before()));
        }
        EXPECT_TRUE(host.AllReleased());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placement, OutOfReachTest,
    ::testing::Values(ReachCase{"AppendToModuleFile", ThreePages, 30000, 1, true},
                      ReachCase{"PlainFileMovedUp", [] { return Plain10000(); }, 14100, 1, true},
                      ReachCase{"ForeignFileKept", Foreign, 4100, 1, false},
                      ReachCase{"MissingFileNotCreated", nullptr, 4100, 1, false}),
    [](const auto& param) { return std::string(param.param.name); });

// An entry that the move would carry past 2^32 would come out small (even 0,
// cutting the list): the directory is refused before anything is written.
TEST(PlacementOffsets, EntryThatWouldWrapIsRefused) {
    TestHost host;
    ScriptedInfo info;
    const Bytes before =
        DcxBuilder().DirectoryArea(16).Entries({16, 0xFFFFFFF0u}).Page(P1()).Build();
    host.SetFile(kPlacedFile, before);
    SaveRequest request = PlacementRequest(0, 3);
    info.Attach(request);

    EXPECT_STATUS(PlaceAndWrite(request, NewPage()), ERR_FILE_SEEK);

    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), before));
    EXPECT_TRUE(host.CallsOf(HostCall::Write).empty());
    EXPECT_TRUE(host.AllReleased());
}

}  // namespace
}  // namespace pcxflt::test
