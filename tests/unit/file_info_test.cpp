// Guards the probe: the FileInfo fields reported for each page, the depths
// refused, page clamping and page counting, and the fields left untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

// Runs fltInfo against files built in memory and compares the FileInfo it fills with expected
// values. Most tests go through RunProbe, which loads a file into a TestHost, moves the read
// position, calls the probe on a descriptor pre-filled with one repeated byte, and closes the
// handle. A field that still holds that pattern was not written, so the tests can check both what
// is reported and what is left alone. Checks of AllReleased come after the handle is closed, since
// an open handle belongs to the test and not to the probe.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// Every byte is set to 0x5A, so a 32-bit field that nobody writes reads back as kUntouched,
// whatever its place in the struct.
FileInfo UntouchedInfo() {
    FileInfo info;
    std::memset(&info, 0x5A, sizeof info);
    return info;
}

struct Probe {
    int32_t status;
    FileInfo info;
};

// Returns the status together with the descriptor, so a caller can check the fields after a
// refusal too. The handle is closed here whatever the status, which leaves AllReleased to report
// only what the probe itself kept.
Probe RunProbe(TestHost& host, const Bytes& file, uint32_t page, bool countPages) {
    host.SetFile("f", file);
    const int32_t handle = host.OpenForProbe("f");
    // Start somewhere in the middle: the probe must seek for itself.
    (void)HostSeek(handle, 7, 0);
    // Options are passed even when no count is wanted; the null pointer has its own test,
    // NullOptionsCountNothing.
    InfoOptions options{};
    options.Flags = countPages ? INFO_COUNT_PAGES : 0;
    Probe p{0, UntouchedInfo()};
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &p.info;
    request.nPage = page;
    request.pOptions = &options;
    p.status = fltInfo(&request);
    HostClose(handle);
    return p;
}

struct DepthCase {
    std::string name;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int32_t status;
    // The product of bits and planes, both read as signed bytes, with 3 reported as 4. Planes of
    // 0xFF give 1 * -1 = -1, and bits of 0x80 give -128.
    int32_t reportedDepth;
    // Each row is rounded up to a multiple of 4 bytes. At 4 bits, 13 pixels take 52 bits, so 7
    // bytes, stored as 8; at 24 bits they take 39 bytes, stored as 40. Refused depths hold 0 here,
    // which the test does not read.
    uint32_t sizeMem;  // for a 13 x 5 page
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

class FileInfoDepth : public ::testing::TestWithParam<DepthCase> {};

// The window is inclusive at both ends: 14 - 2 + 1 = 13 wide and 7 - 3 + 1 = 5 high. Format,
// Width, Height and BitsPerPixel are expected for refused depths as well, because the probe writes
// them before it judges the depth.
TEST_P(FileInfoDepth, ReportsDepthAndSize) {
    const DepthCase& c = GetParam();
    TestHost host;
    const Bytes page = PcxBuilder()
                           .BitsPerPixel(c.bitsPerPixel)
                           .NPlanes(c.planes)
                           .Window(2, 3, 14, 7)  // 13 x 5: XMin and YMin count
                           .Dpi(300, -2)
                           .Build();
    const Probe p = RunProbe(host, page, 1, false);
    ASSERT_STATUS(p.status, c.status);
    EXPECT_EQ(p.info.Format, FILE_PCX);
    EXPECT_EQ(p.info.Width, 13);
    EXPECT_EQ(p.info.Height, 5);
    EXPECT_EQ(p.info.BitsPerPixel, c.reportedDepth);
    if (c.status == STATUS_OK) {
        EXPECT_EQ(p.info.SizeMem, c.sizeMem);
        EXPECT_EQ(p.info.XResolution, 300);
        EXPECT_EQ(p.info.YResolution, -2);  // sign-extended
        EXPECT_STREQ(p.info.Compression, "Run Length");
        EXPECT_EQ(p.info.Reserved3C, 0);
        EXPECT_EQ(p.info.Reserved40, 0);
        EXPECT_EQ(p.info.PageNumber, 1);
    } else {
        // Refused after the four fields: the rest stays as the host left it.
        EXPECT_EQ(p.info.SizeMem, static_cast<uint32_t>(kUntouched));
        EXPECT_EQ(p.info.XResolution, kUntouched);
        EXPECT_EQ(p.info.PageNumber, kUntouched);
    }
    EXPECT_EQ(p.info.TotalPages, kUntouched);  // not asked for
    EXPECT_TRUE(host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(
    Depths, FileInfoDepth,
    ::testing::Values(DepthCase{"OneBit", 1, 1, STATUS_OK, 1, 4 * 5},
                      DepthCase{"TwoBitsTwoPlanes", 1, 2, STATUS_OK, 2, 4 * 5},
                      DepthCase{"ThreePlanesReportedAsFour", 1, 3, STATUS_OK, 4, 8 * 5},
                      DepthCase{"FourPlanes", 1, 4, STATUS_OK, 4, 8 * 5},
                      DepthCase{"FourBitsPacked", 4, 1, STATUS_OK, 4, 8 * 5},
                      DepthCase{"EightBits", 8, 1, STATUS_OK, 8, 16 * 5},
                      DepthCase{"TwentyFourBits", 8, 3, STATUS_OK, 24, 40 * 5},
                      DepthCase{"SixteenBitsRefused", 8, 2, ERR_FILE_FORMAT, 16, 0},
                      DepthCase{"ThirtyTwoBitsRefused", 8, 4, ERR_FILE_FORMAT, 32, 0},
                      DepthCase{"NegativePlanesRefused", 1, 0xFF, ERR_FILE_FORMAT, -1, 0},
                      DepthCase{"NegativeBitsRefused", 0x80, 1, ERR_FILE_FORMAT, -128, 0}),
    CaseName());

TEST(FileInfoCompression, NamesStoredLinesNone) {
    // Encoding 0 stores the lines as they are; every other value is read
    // as run-length coding.
    const std::vector<std::pair<uint8_t, const char*>> cases = {
        {0, "None"}, {1, "Run Length"}, {2, "Run Length"}, {0xFF, "Run Length"}};
    for (const auto& [encoding, name] : cases) {
        TestHost host;
        // Only the encoding byte differs from the builder's defaults, so a changed name can come
        // from nothing else.
        const Probe p = RunProbe(host, PcxBuilder().Encoding(encoding).Build(), 1, false);
        ASSERT_STATUS(p.status, STATUS_OK);
        EXPECT_STREQ(p.info.Compression, name) << "Encoding " << int{encoding};
        EXPECT_TRUE(host.AllReleased());
    }
}

// One pixel needs one bit, yet the row still rounds up to 4 bytes: 4 * 3 rows = 12.
TEST(FileInfo, WidthOneAtOneBitIsFourBytesPerRow) {
    TestHost host;
    const Probe p = RunProbe(host, PcxBuilder().BitsPerPixel(1).Size(1, 3).Build(), 1, false);
    ASSERT_STATUS(p.status, STATUS_OK);
    EXPECT_EQ(p.info.SizeMem, 12u);
}

struct NotPcxCase {
    std::string name;
    Bytes file;
};

void PrintTo(const NotPcxCase& c, std::ostream* os) {
    *os << c.name;
}

class FileInfoNotPcx : public ::testing::TestWithParam<NotPcxCase> {};

// Counting is switched on, so an untouched TotalPages shows that the count is not stored ahead of
// the refusal.
TEST_P(FileInfoNotPcx, ReportsNotPcxAndWritesNothing) {
    TestHost host;
    const Probe p = RunProbe(host, GetParam().file, 1, true);
    EXPECT_STATUS(p.status, STATUS_NOT_PCX);
    EXPECT_EQ(p.info.Format, kUntouched);
    EXPECT_EQ(p.info.TotalPages, kUntouched);
    EXPECT_TRUE(host.AllReleased());
}

// Takes the bytes by value, so the caller's copy keeps its length. A length of 127 leaves the
// 128-byte header one byte short.
Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileInfoNotPcx,
    ::testing::Values(NotPcxCase{"Version6", PcxBuilder().Version(6).Build()},
                      NotPcxCase{"Manufacturer11", PcxBuilder().Manufacturer(11).Build()},
                      NotPcxCase{"HeaderCut", Truncated(PcxBuilder().Build(), 127)},
                      NotPcxCase{"EmptyFile", Bytes{}},
                      // An empty directory: offset 0 holds the magic, not a header.
                      NotPcxCase{"EmptyDcxList", DcxBuilder().Build()}),
    CaseName());

// 5 is the last version accepted; the Version6 case above holds the other side of that limit.
TEST(FileInfo, VersionZeroToFiveAccepted) {
    for (uint8_t v = 0; v <= 5; ++v) {
        TestHost host;
        EXPECT_STATUS(RunProbe(host, PcxBuilder().Version(v).Build(), 1, false).status, STATUS_OK)
            << "version " << int{v};
    }
}

// Each page has its own width and height, so Width alone tells which page the probe described: 10,
// 20 or 30.
Bytes ThreePages() {
    return DcxBuilder()
        .Page(PcxBuilder().Size(10, 1).Build())
        .Page(PcxBuilder().Size(20, 2).Build())
        .Page(PcxBuilder().Size(30, 3).Dpi(150, 150).Build())
        .Build();
}

// Page 5 of 3 is clamped to 3, and the fields must come from that page's header: the width of 30
// and the 150 dpi belong to the third page.
TEST(FileInfo, PagePastTheEndDescribesTheLast) {
    TestHost host;
    const Probe p = RunProbe(host, ThreePages(), 5, true);
    ASSERT_STATUS(p.status, STATUS_OK);
    EXPECT_EQ(p.info.PageNumber, 3);
    EXPECT_EQ(p.info.TotalPages, 3);
    EXPECT_EQ(p.info.Width, 30);
    EXPECT_EQ(p.info.XResolution, 150);
}

TEST(FileInfo, PageZeroIsPageOne) {
    TestHost host;
    const Probe p = RunProbe(host, ThreePages(), 0, false);
    ASSERT_STATUS(p.status, STATUS_OK);
    EXPECT_EQ(p.info.PageNumber, 1);
    EXPECT_EQ(p.info.Width, 10);
}

// A file without a directory counts as one page, so the request for page 4 is clamped to 1.
TEST(FileInfo, PlainFileCountsOnePage) {
    TestHost host;
    const Probe p = RunProbe(host, PcxBuilder().Build(), 4, true);
    ASSERT_STATUS(p.status, STATUS_OK);
    EXPECT_EQ(p.info.PageNumber, 1);
    EXPECT_EQ(p.info.TotalPages, 1);
}

// Calls fltInfo directly because RunProbe always supplies options; here pOptions stays null from
// the value-initialised request. The handle stays open after the call so that the final position
// can be read: the offset of page 2, entry 1 of the list, plus its 128-byte header.
TEST(FileInfo, NullOptionsCountNothing) {
    TestHost host;
    host.SetFile("f", ThreePages());
    const int32_t handle = host.OpenForProbe("f");
    FileInfo info = UntouchedInfo();
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &info;
    request.nPage = 2;
    EXPECT_STATUS(fltInfo(&request), STATUS_OK);
    EXPECT_EQ(info.TotalPages, kUntouched);
    EXPECT_EQ(info.PageNumber, 2);
    // One directory read: the page count was not asked for.
    EXPECT_EQ(host.AllocSizesRequested(), std::vector<uint32_t>{4100});
    // Left after the page header.
    EXPECT_EQ(HostSeek(handle, 0, 1), static_cast<int32_t>(DcxList(host.File("f"))[1] + 128));
    HostClose(handle);
    EXPECT_TRUE(host.AllReleased());
}

// The page count and the page come from two readings of the directory;
// when the first read fails the file reads as one plain page, and page 3
// of the second reading would be described as past that count.
TEST(FileInfo, DirectoryReadsThatDisagreeDescribeNothing) {
    TestHost host;
    host.FailRead(1);
    const Probe p = RunProbe(host, ThreePages(), 3, true);
    EXPECT_STATUS(p.status, STATUS_NOT_PCX);
    // Neither number may be left behind, not even the count of 1 that the failed first reading
    // produced.
    EXPECT_EQ(p.info.PageNumber, kUntouched);
    EXPECT_EQ(p.info.TotalPages, kUntouched);
    EXPECT_TRUE(host.AllReleased());
}

// Counting makes the probe read the directory twice, with one block for each reading. Refusing
// block 1 hits the count and refusing block 2 hits the search for the page; both must end in the
// same status.
TEST(FileInfo, DirectoryAllocationFailureIsNotPcx) {
    for (uint32_t n : {1u, 2u}) {
        TestHost host;
        host.FailAlloc(n);
        const Probe p = RunProbe(host, ThreePages(), 1, true);
        EXPECT_STATUS(p.status, STATUS_NOT_PCX);
        EXPECT_TRUE(host.AllReleased());
    }
}

}  // namespace
}  // namespace pcxflt::test
