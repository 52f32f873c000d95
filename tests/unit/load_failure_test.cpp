// Guards fltLoad's failures: statuses, release order, refused pages, short memory and cut files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "support/row_collector.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Drives fltLoad into refusals, short memory, cut files and failing host calls, then checks the
// status, the order of the release calls and the rows delivered. Each test builds a Load around a
// file made in memory, arranges faults on its host or changes its bitmap and request, and calls
// Run. The host's log and allocation list then show how far the load got. Tables pin down single
// failures exactly, while the prefix and fault sweeps at the end hold each outcome to a common set
// of rules.
constexpr int32_t kReadSize = 4096;

// Adds defaults and a log filter to LoadCall. Faults and preset bitmap values have to be put in
// place between construction and Run.
struct Load : LoadCall {
    explicit Load(Bytes file, uint32_t page = 1, int32_t readSize = kReadSize)
        : LoadCall(std::move(file), page, readSize, 8) {}
    // The calls that release or set up, in order.
    std::vector<std::string> Releases() const {
        // Opens, reads, seeks and allocations are filtered out, so the expected lists name only
        // these four calls, while their relative order is kept.
        return host.LogText(
            {HostCall::Close, HostCall::Free, HostCall::InitBitmap, HostCall::FreeBitmap});
    }
};

// 256 entries of 3 bytes. The value wraps at 256, so byte 256 is 0 again.
Bytes Rgb768() {
    Bytes rgb(768);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
    return rgb;
}

// 8 bits, 4 x 2, with its trailing palette.
Bytes EightBitPage() {
    // The values are all below 0xC0, so none of them can be taken for a run count in PCX coding.
    return PcxBuilder()
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows({{1, 2, 3, 4}, {5, 6, 7, 8}})
        .TrailingPalette(Rgb768())
        .Build();
}

// Three 1-bit planes, 16 x 2: plane buffer and merged buffer.
Bytes ThreePlanePage() {
    // 16 pixels at 1 bit make 2 bytes per plane line. Each image line takes three entries, one for
    // each plane, so two lines need six. The bitmap for such a page is set up at 4 bits, not 3.
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(3)
        .Size(16, 2)
        .BytesPerLine(2)
        .Rows({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}})
        .Build();
}

// Sets the descriptor up as the host would before a load with Flags bit 0.
void PresetBitmap(Load& load) {
    // The set-up call made here is logged like any other. Clearing the log afterwards keeps it out
    // of Releases(), so an expected list without HostInitBitmap shows that the load did not set
    // the bitmap up again.
    HostInitBitmap(&load.bitmap, 4, 2, 8);
    load.bitmap.Flags = BITMAP_FLAG_SET_UP;
    load.host.ClearLog();
}

// ---- The failure table ---------------------------------------------------------------

struct FailureCase {
    const char* name;
    // A function rather than the bytes, so the file is built when the test runs.
    std::function<Bytes()> file;
    // Runs on the finished Load just before Run.
    std::function<void(Load&)> setup;
    int32_t status;
    // Numbers after # are allocation numbers: #1 is the directory block, #2 the first row or plane
    // buffer. An empty list means the load stopped before it held anything.
    std::vector<std::string> releases;  // Close, Free, InitBitmap, FreeBitmap calls in order
};

class FailureTable : public ::testing::TestWithParam<FailureCase> {};

// No row may reach the collector on any of these failures, even when the bitmap had already been
// set up.
TEST_P(FailureTable, ReturnsItsStatusAndReleasesInOrder) {
    const FailureCase& c = GetParam();
    Load load(c.file());
    c.setup(load);
    EXPECT_STATUS(load.Run(), c.status);
    EXPECT_THAT(load.Releases(), ElementsAreArray(c.releases));
    EXPECT_THAT(load.rows.Rows(), IsEmpty());
    EXPECT_TRUE(load.host.AllReleased());
}

const FailureCase kFailureCases[] = {
    {"depth_3_on_entry",
     EightBitPage,
     [](Load& l) { l.bitmap.BitsPerPixel = 3; },
     ERR_BITS_PER_PIXEL,
     {}},
    {"depth_12_on_entry",
     EightBitPage,
     [](Load& l) { l.bitmap.BitsPerPixel = 12; },
     ERR_BITS_PER_PIXEL,
     {}},
    {"no_file_name",
     EightBitPage,
     [](Load& l) { l.request.pszFileName = nullptr; },
     ERR_NO_FILE_NAME,
     {}},
    {"open_fails", EightBitPage, [](Load& l) { l.host.FailOpen(1); }, ERR_FILE_OPEN, {}},
    {"directory_block_refused",
     EightBitPage,
     [](Load& l) { l.host.FailAlloc(1); },
     ERR_NO_MEMORY,
     {"HostClose(3)"}},
    {"header_short",
     [] {
         Bytes file = EightBitPage();
         file.resize(127);
         return file;
     },
     [](Load&) {},
     ERR_FILE_FORMAT,
     {"HostFree(#1)", "HostClose(3)"}},
    {"manufacturer_not_10",
     [] { return PcxBuilder().Manufacturer(11).Build(); },
     [](Load&) {},
     ERR_FILE_FORMAT,
     {"HostFree(#1)", "HostClose(3)"}},
    {"empty_dcx_list",
     [] { return DcxBuilder().Build(); },
     [](Load&) {},
     ERR_FILE_FORMAT,
     {"HostFree(#1)", "HostClose(3)"}},
    // A page shorter than 769 bytes: the seek to the palette goes below 0.
    {"palette_seek_below_start",
     [] {
         return PcxBuilder().Size(4, 2).BytesPerLine(4).Rows({{1, 2, 3, 4}}).Build();
     },
     [](Load&) {},
     ERR_FILE_SEEK,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8)", "HostClose(3)", "HostFreeBitmap()"}},
    // Seeks: 1 and 2 the locator's, 3 the header's, 4 the palette's.
    {"palette_seek_fails",
     EightBitPage,
     [](Load& l) { l.host.FailSeek(4); },
     ERR_FILE_SEEK,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8)", "HostClose(3)", "HostFreeBitmap()"}},
    // Seek 5 goes back to the data behind the header. Landing elsewhere
    // would decode bytes that are not the page's data.
    {"seek_back_to_data_lands_elsewhere",
     EightBitPage,
     [](Load& l) { l.host.SeekElsewhere(5); },
     ERR_FILE_SEEK,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8)", "HostClose(3)", "HostFreeBitmap()"}},
    // A header read anywhere but at the page start is not the page's, even
    // where the bytes there would pass for one (a valid header at offset 1).
    {"header_seek_lands_elsewhere",
     [] {
         Bytes file = {0x0A};
         const Bytes inner =
             PcxBuilder().BitsPerPixel(4).Size(8, 2).BytesPerLine(4).Data({1, 2, 3, 4}).Build();
         file.insert(file.end(), inner.begin(), inner.end());
         return file;
     },
     [](Load& l) { l.host.SeekElsewhere(3); },
     ERR_FILE_FORMAT,
     {"HostFree(#1)", "HostClose(3)"}},
    {"palette_seek_fails_preset_bitmap",
     EightBitPage,
     [](Load& l) {
         PresetBitmap(l);
         l.host.FailSeek(4);
     },
     ERR_FILE_SEEK,
     {"HostFree(#1)", "HostClose(3)", "HostFreeBitmap()"}},
    {"row_buffer_refused",
     EightBitPage,
     [](Load& l) { l.host.FailAlloc(2); },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8)", "HostClose(3)", "HostFreeBitmap()"}},
    {"row_buffer_refused_preset_bitmap",
     EightBitPage,
     [](Load& l) {
         PresetBitmap(l);
         l.host.FailAlloc(2);
     },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostClose(3)", "HostFreeBitmap()"}},
    {"plane_buffer_refused",
     ThreePlanePage,
     [](Load& l) { l.host.FailAlloc(2); },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(16, 2, 4)", "HostClose(3)", "HostFreeBitmap()"}},
    {"merged_buffer_refused",
     ThreePlanePage,
     [](Load& l) { l.host.FailAlloc(3); },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(16, 2, 4)", "HostClose(3)", "HostFree(#2)",
      "HostFreeBitmap()"}},
    // Allocations: 1 the directory block, 2 the row buffer, 3 the input
    // block (1000 bytes: one try).
    {"input_block_refused",
     EightBitPage,
     [](Load& l) {
         l.request.nReadSize = 1000;
         l.host.FailAlloc(3);
     },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8)", "HostClose(3)", "HostFree(#2)",
      "HostFreeBitmap()"}},
    // The host sets up no rows for a page over its pixel limit (4 x 2 is 8
    // pixels); at 8 bits that comes before the palette is looked for.
    {"bitmap_over_pixel_limit_1_bit",
     [] { return PcxBuilder().BitsPerPixel(1).Size(4, 2).BytesPerLine(2).Build(); },
     [](Load& l) { l.host.SetPixelLimit(7); },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 1) = TOO_LARGE", "HostClose(3)", "HostFreeBitmap()"}},
    {"bitmap_over_pixel_limit_8_bits",
     EightBitPage,
     [](Load& l) { l.host.SetPixelLimit(7); },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostInitBitmap(4, 2, 8) = TOO_LARGE", "HostClose(3)", "HostFreeBitmap()"}},
    // A host row of nearly 2 GiB: no buffer of that size plus slack exists
    // in 32 bits, so none is asked for.
    {"host_row_beyond_32_bits",
     EightBitPage,
     [](Load& l) {
         l.bitmap.Flags = BITMAP_FLAG_SET_UP;
         l.bitmap.Height = 1;
         l.bitmap.BytesPerLine = INT32_MAX - 8;
     },
     ERR_NO_MEMORY,
     {"HostFree(#1)", "HostClose(3)", "HostFreeBitmap()"}},
};
INSTANTIATE_TEST_SUITE_P(Load, FailureTable, ::testing::ValuesIn(kFailureCases), CaseName());

// At 8 bits the palette exists before the row buffer is asked for, so this failure has a palette
// to give back. The count of created palettes proves that point was reached; without it, a null
// handle could simply mean that none was made.
TEST(FailureTable, LineBufferFailureReleasesThePalette) {
    Load load(EightBitPage());
    load.host.FailAlloc(2);
    EXPECT_STATUS(load.Run(), ERR_NO_MEMORY);
    ASSERT_EQ(load.host.PalettesCreated(), 1u);
    EXPECT_EQ(load.bitmap.hPalette, nullptr);
    EXPECT_EQ(load.bitmap.Height, 0);
    EXPECT_TRUE(load.host.AllReleased());
}

// The depth on entry is only checked against the accepted values and then replaced by the page's
// own. Depths 3 and 12 in the failure table are the refused side.
TEST(EntryDepth, SixteenAndThirtyTwoAreAccepted) {
    for (int32_t bits : {1, 2, 4, 8, 16, 24, 32}) {
        Load load(EightBitPage());
        load.bitmap.BitsPerPixel = bits;
        EXPECT_STATUS(load.Run(), STATUS_OK) << bits << " bits on entry";
        EXPECT_EQ(load.bitmap.BitsPerPixel, 8);  // the page's depth, not the caller's
        EXPECT_TRUE(load.host.AllReleased());
    }
}

// ---- Pages whose decode or merge would leave their buffers -------------------------------

struct RefusedCase {
    const char* name;
    // Bits and planes are written as raw bytes but read as signed: 0xFF is -1 and 0x80 is -128.
    uint8_t bitsPerPixel;
    uint8_t planes;
    int16_t bytesPerLine;
};

class RefusedPage : public ::testing::TestWithParam<RefusedCase> {};

// The 900 data bytes make the page longer than 769 bytes, so a palette seek could not be what
// fails. The refusal has to come from the layout, and before the bitmap is set up.
TEST_P(RefusedPage, FailsBeforeTheBitmapIsTouched) {
    const RefusedCase& c = GetParam();
    Load load(PcxBuilder()
                  .BitsPerPixel(c.bitsPerPixel)
                  .NPlanes(c.planes)
                  .Size(16, 2)
                  .BytesPerLine(c.bytesPerLine)
                  .Data(Bytes(900, 0x11))
                  .Build());
    // Arbitrary values in the descriptor, so that a load which cleared or filled these fields
    // would show in the comparison.
    load.bitmap.Width = 77;
    load.bitmap.Order = 5;
    BitmapDesc before;
    // Copied as raw bytes to match the memcmp below, which compares padding too.
    std::memcpy(&before, &load.bitmap, sizeof before);
    EXPECT_STATUS(load.Run(), ERR_FILE_FORMAT);
    EXPECT_EQ(std::memcmp(&before, &load.bitmap, sizeof before), 0) << "the bitmap was changed";
    EXPECT_THAT(load.Releases(), ElementsAre("HostFree(#1)", "HostClose(3)"));
    // The single request is the directory block; no row buffer is asked for once the layout is
    // refused.
    EXPECT_THAT(load.host.AllocSizesRequested(), ElementsAre(4100));
    EXPECT_TRUE(load.host.AllReleased());
}

// Two planes of 2 bits would add up to an accepted depth of 4, yet they are refused: the product
// alone does not decide. With three or four planes, a line of 0 or fewer bytes is refused too,
// whereas EmptyLines below shows that one plane allows it.
const RefusedCase kRefusedCases[] = {
    {"no_planes", 8, 0, 4},
    {"negative_planes", 1, 0xFF, 4},
    {"most_negative_planes", 8, 0x80, 4},
    {"two_planes_of_8_bits", 8, 2, 16},
    {"two_planes_of_2_bits", 2, 2, 4},
    {"two_planes_of_negative_bits", 0xFF, 2, 4},
    {"three_planes_bytes_per_line_0", 1, 3, 0},
    {"four_planes_bytes_per_line_negative", 1, 4, -2},
    {"three_planes_of_8_bits_most_negative_line", 8, 3, INT16_MIN},
};
INSTANTIATE_TEST_SUITE_P(Load, RefusedPage, ::testing::ValuesIn(kRefusedCases), CaseName());

struct KeptCase {
    const char* name;
    uint8_t bitsPerPixel;
    int16_t bytesPerLine;
};

class EmptyLines : public ::testing::TestWithParam<KeptCase> {};

// With no bytes to decode for a line, the load still succeeds and delivers each row as zeros over
// the full host row length.
TEST_P(EmptyLines, OnOnePlaneGiveZeroRows) {
    const KeptCase& c = GetParam();
    Load load(PcxBuilder()
                  .BitsPerPixel(c.bitsPerPixel)
                  .Size(8, 3)
                  .BytesPerLine(c.bytesPerLine)
                  .Data(Bytes(900, 0x11))
                  .Build());
    // New blocks start out as 0xFF, so zeros in the rows prove that the load cleared its buffer
    // and did not just receive a blank one.
    load.host.SetAllocFill(0xFF);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    ASSERT_EQ(load.rows.Rows().size(), 3u);
    for (const auto& row : load.rows.Rows()) {
        EXPECT_EQ(row.bytes, Bytes(static_cast<size_t>(load.bitmap.BytesPerLine), 0));
    }
    EXPECT_TRUE(load.host.AllReleased());
}

const KeptCase kKeptCases[] = {
    {"one_bit_line_0", 1, 0},
    {"eight_bits_line_negative", 8, -1},
    {"eight_bits_most_negative_line", 8, INT16_MIN},
};
INSTANTIATE_TEST_SUITE_P(Load, EmptyLines, ::testing::ValuesIn(kKeptCases), CaseName());

TEST(EmptyLines, NegativeSizesStillGetTheSlack) {
    // A host row of -100 bytes and a header line of -50: the signed maximum
    // of the two sizes is negative, and the row buffer is the slack alone.
    Load load(PcxBuilder().Size(8, 2).BytesPerLine(-50).Data(Bytes(900, 0x11)).Build());
    // Marks the bitmap as already set up; otherwise the load would call HostInitBitmap and the
    // -100 below would not last.
    load.bitmap.Flags = BITMAP_FLAG_SET_UP;
    load.bitmap.Height = 2;
    load.bitmap.BytesPerLine = -100;
    EXPECT_STATUS(load.Run(), STATUS_OK);
    // The larger of -100 and -50 is -50. It counts as 0 and not as itself, so the request is 0 +
    // 20 = 20 bytes rather than -30.
    EXPECT_THAT(load.host.AllocSizesRequested(), ElementsAre(4100, 20, kReadSize));
    EXPECT_EQ(load.rows.Rows().size(), 2u);
    EXPECT_TRUE(load.host.AllReleased());
}

// ---- The input block when memory is short ------------------------------------------------

struct ShrinkCase {
    const char* name;
    int32_t readSize;
    std::function<void(TestHost&)> pressure;
    // Refused requests are listed along with the one granted, so the list shows each step down.
    std::vector<uint32_t> inputSizes;  // HostAlloc sizes after the row buffer
    int32_t status;                    // STATUS_OK, or ERR_NO_MEMORY when no block was granted
};

class InputShrink : public ::testing::TestWithParam<ShrinkCase> {};

// 8 bits, a row of 4080 bytes: the row buffer alone is 4100 bytes.
constexpr int16_t kWideRow = 4080;

// Puts the host under pressure after construction and checks the exact series of input block
// sizes. A smaller block may cost more refills but must not change the pixels, so both rows are
// compared in full.
TEST_P(InputShrink, AsksSmallerBlocksOrFailsWithoutOne) {
    const ShrinkCase& c = GetParam();
    Bytes row0(kWideRow), row1(kWideRow);
    for (size_t i = 0; i < row0.size(); ++i) {
        // Runs through all byte values, including those from 0xC0 up that PCX can store only
        // behind a run count. The second row holds runs of seven equal bytes instead.
        row0[i] = static_cast<uint8_t>(i);
        row1[i] = static_cast<uint8_t>(i / 7);
    }
    Load load(PcxBuilder()
                  .Size(kWideRow, 2)
                  .BytesPerLine(kWideRow)
                  .Rows({row0, row1})
                  .TrailingPalette(Rgb768())
                  .Build(),
              1, c.readSize);
    c.pressure(load.host);
    EXPECT_STATUS(load.Run(), c.status);
    std::vector<uint32_t> sizes = load.host.AllocSizesRequested();
    // Stops the test here if fewer than two blocks were requested, since sizes[1] and begin() + 2
    // below depend on them.
    ASSERT_GE(sizes.size(), 2u);
    // 4080 bytes of row plus 20 of slack. The directory block at index 0 happens to have the same
    // size.
    EXPECT_EQ(sizes[1], 4100u);  // the row buffer
    EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + 2, sizes.end()), c.inputSizes);
    if (c.status == STATUS_OK) {
        ASSERT_EQ(load.rows.Rows().size(), 2u);
        EXPECT_EQ(load.rows.Rows()[0].bytes, row0);
        EXPECT_EQ(load.rows.Rows()[1].bytes, row1);
    } else {
        // Released as for a refused row buffer: no rows of zeros.
        EXPECT_THAT(load.rows.Rows(), IsEmpty());
        EXPECT_THAT(load.Releases(),
                    ElementsAre("HostFree(#1)", "HostInitBitmap(4080, 2, 8)", "HostClose(3)",
                                "HostFree(#2)", "HostFreeBitmap()"));
    }
    EXPECT_TRUE(load.host.AllReleased());
}

// A limit of 4100 leaves room for the row buffer only because the directory block, also 4100
// bytes, is freed first. Sizes fall by 1024 while the result stays above 0: 3000, 1976, 952. From
// 1024 the next step would be 0, which is not tried and does not turn into the default of 16384.
const ShrinkCase kShrinkCases[] = {
    // Only the row buffer fits: 500 is asked for once; 500 - 1024 is below 0.
    {"size_500_no_room", 500, [](TestHost& h) { h.LimitAllocTotal(4100); }, {500}, ERR_NO_MEMORY},
    {"size_2048_room_for_1024",
     2048,
     [](TestHost& h) { h.LimitAllocTotal(4100 + 1024); },
     {2048, 1024},
     STATUS_OK},
    {"size_3000_two_refusals",
     3000,
     [](TestHost& h) {
         // Allocations 3 and 4 are the first two tries for the input block, after the directory
         // block and the row buffer.
         h.FailAlloc(3);
         h.FailAlloc(4);
     },
     {3000, 1976, 952},
     STATUS_OK},
    {"size_1024_refused", 1024, [](TestHost& h) { h.FailAlloc(3); }, {1024}, ERR_NO_MEMORY},
    // A read size of 0 or below gets the default block.
    {"size_0_gets_16384", 0, [](TestHost&) {}, {16384}, STATUS_OK},
    {"negative_size_gets_16384", -4096, [](TestHost&) {}, {16384}, STATUS_OK},
    {"size_0_room_for_1024",
     0,
     [](TestHost& h) { h.LimitAllocTotal(4100 + 1024); },
     {16384, 15360, 14336, 13312, 12288, 11264, 10240, 9216, 8192, 7168, 6144, 5120, 4096, 3072,
      2048, 1024},
     STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Load, InputShrink, ::testing::ValuesIn(kShrinkCases), CaseName());

// ---- Cut files and failing host calls ---------------------------------------------------

struct FileCase {
    const char* name;
    std::function<Bytes()> file;
    // Counted from 1, as in the load request.
    uint32_t page;
};

// The two pages take different paths: three planes that are merged, and packed 4-bit pixels. The
// byte 0xC5 has its top two bits set, so PCX coding must store it as a run of one.
Bytes SmallDcx() {
    return DcxBuilder()
        .DirectoryArea(16)
        .Page(ThreePlanePage())
        .Page(PcxBuilder()
                  .BitsPerPixel(4)
                  .Size(4, 2)
                  .BytesPerLine(2)
                  .Rows({{0x12, 0x34}, {0xC5, 0x67}})
                  .Build())
        .Build();
}

// Both sweeps below use this table. The DCX file appears twice so that each of its directory
// entries is followed.
const FileCase kFileCases[] = {
    {"pcx_8_bits", EightBitPage, 1},
    {"pcx_three_planes", ThreePlanePage, 1},
    {"dcx_page_1", SmallDcx, 1},
    {"dcx_page_2", SmallDcx, 2},
};

// The outcome of one load, checked against what every load must keep to.
void ExpectSoundOutcome(const Load& load, int32_t status, const std::string& what) {
    // Adds the prefix length or the failed call to any message from the checks below, which would
    // otherwise all point at the same lines.
    SCOPED_TRACE(what);
    // The depth and file name errors are left out, because these loads pass a valid request;
    // seeing one of them would mean the wrong failure was reported.
    EXPECT_TRUE(status == STATUS_OK || status == ERR_NO_MEMORY || status == ERR_FILE_OPEN ||
                status == ERR_FILE_FORMAT || status == ERR_FILE_SEEK)
        << "status " << status;
    EXPECT_TRUE(load.host.AllReleased());
    // A set-up call counts even if it did not succeed, since the load releases the bitmap in that
    // case too.
    const bool initialised = !load.host.CallsOf(HostCall::InitBitmap).empty();
    const auto freed = load.host.CallsOf(HostCall::FreeBitmap);
    // The bitmap is released exactly on the failures after its set-up.
    const bool failedAfterSetUp =
        initialised && (status == ERR_FILE_SEEK || status == ERR_NO_MEMORY);
    // Format and open errors arise before set-up, so they must not release a bitmap. After a
    // success the bitmap stays with the caller, so no release is expected then either.
    EXPECT_EQ(freed.size(), failedAfterSetUp ? 1u : 0u);
    if (!freed.empty()) {
        // Uses the whole log, not just the releases: nothing at all may be called on the host
        // after the bitmap is let go.
        EXPECT_EQ(load.host.LogText().back(), "HostFreeBitmap()");
    }
    if (status == STATUS_OK) {
        // Holds for cut files as well: a load that reports success must deliver every row of the
        // bitmap, even where the data ran out.
        EXPECT_EQ(load.rows.Rows().size(), static_cast<size_t>(load.bitmap.Height));
    } else {
        EXPECT_THAT(load.rows.Rows(), IsEmpty());
    }
}

class EveryPrefix : public ::testing::TestWithParam<FileCase> {};

// Tries each length from the empty file to the whole one, with a fresh Load each time. A cut file
// may load or fail, as long as the outcome keeps to the rules; only the complete file must
// succeed.
TEST_P(EveryPrefix, GivesAnAllowedStatusAndReleasesAll) {
    const Bytes whole = GetParam().file();
    for (size_t length = 0; length <= whole.size(); ++length) {
        Load load(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)),
                  GetParam().page);
        const int32_t status = load.Run();
        ExpectSoundOutcome(load, status, "prefix of " + std::to_string(length) + " bytes");
        if (length == whole.size()) {
            EXPECT_STATUS(status, STATUS_OK);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Load, EveryPrefix, ::testing::ValuesIn(kFileCases), CaseName());

struct SweepCase {
    FileCase file;
    // How the chosen call goes wrong: it fails outright or comes up short.
    FaultKind kind;
};

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

// First runs the load without faults to learn how many fallible calls it makes, then repeats it
// once for each of them with that one call disturbed. The calls before the chosen one go as in the
// clean run.
TEST_P(FaultSweep, EveryFallibleCallCanFail) {
    const SweepCase& c = GetParam();
    const Bytes file = c.file.file();
    uint32_t calls = 0;
    {
        Load clean(file, c.file.page, 64);  // small blocks: several refills
        // A clean run that failed would give a count that stops early and leave later calls
        // untested, so the test ends here in that case.
        ASSERT_STATUS(clean.Run(), STATUS_OK);
        calls = clean.host.FallibleCalls();
    }
    // With a count of 0 the loop below would do nothing and the test would still pass.
    ASSERT_GT(calls, 5u);
    for (uint32_t i = 1; i <= calls; ++i) {
        Load load(file, c.file.page, 64);
        // Calls are numbered from 1, which is why the loop runs from 1 up to and including the
        // count.
        load.host.FailFallibleCall(i, c.kind);
        const int32_t status = load.Run();
        // May be null if the load ended before making that call, so the message falls back to a
        // question mark.
        const CallRecord* failed = load.host.FallibleCall(i);
        ExpectSoundOutcome(
            load, status,
            "fallible call " + std::to_string(i) + ": " + (failed ? failed->text : "?"));
    }
}

// Pairs each file with both kinds of fault: four files give eight cases.
std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const FileCase& file : kFileCases) {
        cases.push_back({file, FaultKind::Fail});
        cases.push_back({file, FaultKind::Short});
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Load, FaultSweep, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& row) {
                             // The file name alone would occur twice, and GoogleTest needs a
                             // unique name for each case, so the kind is added, as in
                             // dcx_page_2_short.
                             return std::string(row.param.file.name) +
                                    (row.param.kind == FaultKind::Fail ? "_fail" : "_short");
                         });

}  // namespace
}  // namespace pcxflt::test
