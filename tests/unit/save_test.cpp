// Guards fltSave's conversation with the host: the order and arguments of every host call, the
// row order, the 24-bit plane split, CONVERT_TRUECOLOR, pages without rows, and the pages it
// refuses before touching any file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/limits.h"
#include "pcxflt/filter.h"
#include "pcxflt/layout.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kName[] = "out.pcx";

// The file a save of these plane lines must give, made by the builders'
// own encoder: header fields as the save writes them for a working bitmap
// of ScriptedConversion (200 x 100 dpi), then the coded lines.
PcxBuilder PageOf(int bits, int width, int height, int planeLine) {
    // A 24-bit page is described as three planes of 8 bits. The plane line length is passed in
    // instead of computed, so each test states the padding it expects: 3 pixels at 8 bits use
    // lines of 4.
    PcxBuilder page;
    page.BitsPerPixel(static_cast<uint8_t>(bits == 24 ? 8 : bits))
        .NPlanes(bits == 24 ? 3 : 1)
        .Size(static_cast<int16_t>(width), static_cast<int16_t>(height))
        .Dpi(200, 100)
        .BytesPerLine(static_cast<int16_t>(planeLine));
    return page;
}

Bytes Rgb768(const PaletteRecord& record) {
    Bytes rgb;
    for (const auto& entry : record.Entries) {
        // Turns the stored blue, green, red into file order for all 256 entries, 768 bytes without
        // the marker.
        rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
    }
    return rgb;
}

// The log text of a complete write. The 3 is the handle the test host returns from HostOpen, and
// the result equals the requested size.
std::string Write(size_t bytes) {
    return "HostWrite(3, " + std::to_string(bytes) + ") = " + std::to_string(bytes);
}

SaveRequest NewRequest() {
    // Value-initialized, so fields that neither Attach nor a test sets stay zero or null.
    SaveRequest request{};
    request.pszFileName = kName;
    return request;
}

// ---- Call order and arguments ------------------------------------------------------

TEST(SaveCalls, EightBitFileInOrderWithEveryArgument) {
    TestHost host;
    ScriptedConversion image(3, 8, {{0x10, 0x10, 0xC7}, {0x01, 0x02, 0x03}});
    for (int i = 0; i < 256; ++i) {
        // Red rises while blue falls from 255 and green stays at 0x80, so an exchange of red and
        // blue changes the file.
        image.PaletteEntry(i, static_cast<uint8_t>(i), 0x80, static_cast<uint8_t>(~i));
    }
    SaveRequest request = NewRequest();
    image.Attach(request);
    request.ConvertOptions.Flags = 0x10;  // a host bit: handed through, never changed

    ASSERT_STATUS(fltSave(&request), STATUS_OK);

    // Plane lines of 4 bytes: the row and the row buffer's byte behind it.
    const Bytes line0 = {0x10, 0x10, 0xC7, 0x00}, line1 = {0x01, 0x02, 0x03, 0x00};
    // The conversion begins before any memory is taken, and the file is opened after the
    // allocation, so a failure in those earlier steps cannot have touched the file. A row is
    // converted and then written before the next is asked for. The marker and the 768 colours are
    // two writes. The file is closed before the conversion ends, and the buffer is freed last.
    EXPECT_THAT(
        host.LogText(),
        ElementsAre("BeginConvertProc(t=8, one=1, flags=0x10) = 1", "HostAlloc(10) = #1",
                    "HostOpen(\"out.pcx\", 0x8302, 0x80) = 3", Write(128),
                    "ConvertRowsProc(row=0, one=1, flags=0x10) = 1", Write(PcxRle(line0).size()),
                    "ConvertRowsProc(row=1, one=1, flags=0x10) = 1", Write(PcxRle(line1).size()),
                    Write(1), Write(768), "HostClose(3)", "EndConvertProc(flags=0x10)",
                    "HostFree(#1)"));
    EXPECT_EQ(
        host.File(kName),
        PageOf(8, 3, 2, 4).Rows({line0, line1}).TrailingPalette(Rgb768(image.Palette())).Build());
    EXPECT_EQ(request.ConvertOptions.Flags, 0x10u);
    EXPECT_TRUE(host.AllReleased());
}

// Width 3 at 24 bits: 9 bytes of each row are read, and each row becomes
// three plane lines of 4 bytes, the fourth always 0 (never the row
// buffer's byte, never the plane buffer's first contents).
TEST(SaveCalls, TrueColourSplitsEachRowIntoThreePlaneLines) {
    TestHost host;
    // Fills fresh memory and, below, the row's padding with values that are not zero. A padding
    // byte that was copied or left unset would then appear in the file as 0x5A or 0xEE.
    host.SetAllocFill(0x5A);
    ScriptedConversion image(
        3, 24,
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}});
    image.RowPad(0xEE);
    SaveRequest request = NewRequest();
    image.Attach(request);

    ASSERT_STATUS(fltSave(&request), STATUS_OK);

    // Plane p takes byte p of each pixel: the first row 0 to 8 splits into 0 3 6, then 1 4 7, then
    // 2 5 8, each followed by a zero.
    const std::vector<Bytes> lines = {{0, 3, 6, 0},          {1, 4, 7, 0},
                                      {2, 5, 8, 0},          {0xF0, 0xF3, 0xF6, 0},
                                      {0xF1, 0xF4, 0xF7, 0}, {0xF2, 0xF5, 0xF8, 0}};
    // The 24-bit save takes a second buffer as long as the working bitmap's row, before the file
    // is opened. Begin still sees flags 0x0.
    std::vector<std::string> expected = {
        "BeginConvertProc(t=24, one=1, flags=0x0) = 1", "HostAlloc(10) = #1",
        "HostAlloc(" + std::to_string(image.Working().BytesPerLine) + ") = #2",
        "HostOpen(\"out.pcx\", 0x8302, 0x80) = 3", Write(128)};
    for (int row = 0; row < 2; ++row) {
        // The flag 0x400 appears from the first row on, as it is set after BeginConvertProc has
        // returned.
        expected.push_back("ConvertRowsProc(row=" + std::to_string(row) +
                           ", one=1, flags=0x400) = 1");
        // One converted row leads to three writes in plane order, so the row is asked for once and
        // not once per plane.
        for (int p = 0; p < 3; ++p) expected.push_back(Write(PcxRle(lines[3 * row + p]).size()));
    }
    // EndConvertProc sees the flag as well, and the buffers are released in the reverse order of
    // their allocation.
    expected.insert(expected.end(), {"HostClose(3)", "EndConvertProc(flags=0x400)", "HostFree(#2)",
                                     "HostFree(#1)"});
    EXPECT_THAT(host.LogText(), ElementsAreArray(expected));
    EXPECT_EQ(host.File(kName), PageOf(24, 3, 2, 4).Rows(lines).Build());
    EXPECT_TRUE(host.AllReleased());
}

// ---- Row order -------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    int32_t viewPerspective;
    std::vector<int32_t> rows;  // the order ConvertRowsProc is asked for
};

class RowOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RowOrder, TopRowOfThePictureComesFirst) {
    TestHost host;
    const Bytes a = {0xAA, 0xAA}, b = {0xBB, 0xB0}, c = {0xCC, 0x0C};
    ScriptedConversion image(2, 8, {a, b, c});
    // The direction is read from the caller's bitmap, not from the working one, which this test
    // leaves alone.
    image.Caller().ViewPerspective = GetParam().viewPerspective;
    SaveRequest request = NewRequest();
    image.Attach(request);

    ASSERT_STATUS(fltSave(&request), STATUS_OK);

    // The row numbers passed to ConvertRowsProc show the order of reading; the file comparison
    // below shows that the lines were written in that same order.
    EXPECT_EQ(image.RowsConverted(), GetParam().rows);
    std::vector<Bytes> lines;
    for (int32_t row : GetParam().rows) lines.push_back(row == 0 ? a : row == 1 ? b : c);
    EXPECT_EQ(host.File(kName),
              PageOf(8, 2, 3, 2).Rows(lines).TrailingPalette(Rgb768(image.Palette())).Build());
    EXPECT_TRUE(host.AllReleased());
}

// Of these values just 2 turns the rows round. The value 3 keeps them top down, so the field must
// be compared as a whole and not tested for one bit.
const OrderCase kOrderCases[] = {
    {"TopDownWritesABC", 0, {0, 1, 2}},
    {"PerspectiveOneWritesABC", 1, {0, 1, 2}},
    {"BottomUpWritesCBA", 2, {2, 1, 0}},
    {"PerspectiveThreeWritesABC", 3, {0, 1, 2}},
};
INSTANTIATE_TEST_SUITE_P(Save, RowOrder, ::testing::ValuesIn(kOrderCases), CaseName());

// ---- CONVERT_TRUECOLOR ---------------------------------------------------------------------

struct FlagCase {
    const char* name;
    int32_t callerBits;
    int32_t target;
    int32_t beginResult;
    bool set;
};

class TrueColourFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(TrueColourFlag, SetOnlyForTrueColourSavedAtTrueColourAfterBegin) {
    const FlagCase& c = GetParam();
    TestHost host;
    // Six bytes hold two pixels at 24 bits and are more than enough for two at 8.
    ScriptedConversion image(2, c.target, {Bytes(6, 0x42)});
    SaveRequest request = NewRequest();
    image.Attach(request);
    // Set after Attach and apart from the target, so the depth of the caller's picture and the
    // depth being saved can differ.
    image.Caller().BitsPerPixel = c.callerBits;
    image.BeginResult(c.beginResult);

    (void)fltSave(&request);

    const int64_t expected = c.set ? CONVERT_TRUECOLOR : 0;
    // Begin must see no flag in any case. The at(0) throws if the call was never made, which fails
    // the test instead of reading past the list.
    EXPECT_EQ(host.CallsOf(HostCall::BeginConvertProc).at(0).arg[2], 0) << "seen by Begin";
    // When Begin fails there are no such calls, and the loop then has nothing to check.
    for (const CallRecord& rows : host.CallsOf(HostCall::ConvertRowsProc)) {
        EXPECT_EQ(rows.arg[2], expected) << "seen by ConvertRowsProc";
    }
    EXPECT_EQ(host.CallsOf(HostCall::EndConvertProc).at(0).arg[0], expected) << "seen by End";
    EXPECT_EQ(request.ConvertOptions.Flags, static_cast<uint32_t>(expected)) << "left in request";
    EXPECT_TRUE(host.AllReleased());
}

// The flag needs a caller's bitmap of exactly 24 bits, a 24-bit target and a successful Begin. A
// 32-bit source does not count as 24, and each remaining case breaks one condition.
const FlagCase kFlagCases[] = {
    {"TrueColourAtTrueColour", 24, 24, 1, true}, {"TrueColourAtEightBits", 24, 8, 1, false},
    {"EightBitsAtTrueColour", 8, 24, 1, false},  {"ThirtyTwoBitsAtTrueColour", 32, 24, 1, false},
    {"BeginFailed", 24, 24, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Save, TrueColourFlag, ::testing::ValuesIn(kFlagCases), CaseName());

// ---- Stops ------------------------------------------------------------------------------------

TEST(SaveStops, ConvertRowsZeroAtRowTenLeavesHeaderAndTenRows) {
    TestHost host;
    std::vector<Bytes> rows;
    for (int r = 0; r < 20; ++r) rows.push_back(Bytes{static_cast<uint8_t>(r), 7, 7, 0xD0});
    ScriptedConversion image(4, 8, rows);
    SaveRequest request = NewRequest();
    image.Attach(request);
    // The eleventh request, row 10, returns 0, and the save must hand that result back as its own
    // status.
    image.FailRowsAt(10, 0);

    EXPECT_STATUS(fltSave(&request), 0);

    // The header is written before the rows and still announces 20 of them. Ten lines follow, and
    // no palette is added after the stop.
    EXPECT_EQ(
        host.File(kName),
        PageOf(8, 4, 20, 4).Rows(std::vector<Bytes>(rows.begin(), rows.begin() + 10)).Build());
    // Rows 0 to 9 succeed and row 10 fails, which makes eleven calls; no further row is asked for.
    EXPECT_EQ(image.RowsConverted().size(), 11u);
    EXPECT_THAT(host.LogText({HostCall::Close, HostCall::EndConvertProc, HostCall::Free}),
                ElementsAre("HostClose(3)", "EndConvertProc(flags=0x0)", "HostFree(#1)"));
    EXPECT_TRUE(host.AllReleased());
}

class BeginFails : public ::testing::TestWithParam<int32_t> {};

TEST_P(BeginFails, EndsConversionOnceAndLeavesFileAlone) {
    TestHost host;
    const Bytes before = PcxBuilder().Build();
    // An existing file with known content shows whether the save opened or replaced it before the
    // conversion had begun.
    host.SetFile(kName, before);
    ScriptedConversion image(2, 8, {{1, 2}});
    SaveRequest request = NewRequest();
    image.Attach(request);
    image.BeginResult(GetParam());

    EXPECT_STATUS(fltSave(&request), GetParam());

    // The exact list shows that nothing is allocated or opened after a failed Begin, yet
    // EndConvertProc still follows it.
    EXPECT_THAT(host.LogText(), ElementsAre("BeginConvertProc(t=8, one=1, flags=0x0) = " +
                                                std::to_string(GetParam()),
                                            "EndConvertProc(flags=0x0)"));
    EXPECT_EQ(image.EndCalls(), 1);
    EXPECT_EQ(host.File(kName), before);
    EXPECT_TRUE(host.AllReleased());
}

// Zero and negative results both mean failure and must come back unchanged, even the lowest value.
INSTANTIATE_TEST_SUITE_P(Save, BeginFails, ::testing::Values(0, -3, INT32_MIN));

// ---- Pages without rows ---------------------------------------------------------------------

struct EmptyCase {
    const char* name;
    int32_t target;
    int32_t beginResult;
    int32_t page;  // nPage; above 1 places the page into a DCX file
    int32_t status;
    size_t fileSize;
};

class EmptyPage : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyPage, IsHeaderAloneWithItsResult) {
    const EmptyCase& c = GetParam();
    TestHost host;
    ScriptedInfo info;
    ScriptedConversion image(5, c.target, {});
    SaveRequest request = NewRequest();
    image.Attach(request);
    // Attached for the case that places the page into a DCX file; a page number of 0 or 1 gives a
    // plain file.
    info.Attach(request);
    request.nPage = c.page;
    image.BeginResult(c.beginResult);

    EXPECT_STATUS(fltSave(&request), c.status);

    const Bytes file = host.File(kName);
    EXPECT_EQ(file.size(), c.fileSize);
    ASSERT_GE(file.size(), format::kHeaderSize);
    // In a DCX file the page starts after the directory block, so YMax at offset 10 of the header
    // moves to 4110.
    const size_t header = c.page > 1 ? format::kDirectoryBlockSize : 0;
    EXPECT_EQ(file[header + 10], 0xFF) << "YMax is -1";
    EXPECT_EQ(file[header + 11], 0xFF) << "YMax is -1";
    EXPECT_THAT(image.RowsConverted(), IsEmpty());
    EXPECT_TRUE(host.AllReleased());
}

// Without rows a positive Begin result stays the status, such as 5 or 3. Writing the 8-bit palette
// or placing the page replaces it with STATUS_OK. The 8-bit file is 128 + 769 = 897 bytes, and the
// placed one is 4100 + 128 = 4228.
const EmptyCase kEmptyCases[] = {
    {"OneBitKeepsBeginResult", 1, 5, 0, 5, 128},
    {"FourBitKeepsBeginResult", 4, 1, 1, 1, 128},
    {"TrueColourKeepsBeginResult", 24, 3, 0, 3, 128},
    {"EightBitWritesPaletteAndIsOk", 8, 5, 0, STATUS_OK, 128 + 769},
    {"PlacedPageIsOk", 1, 5, 2, STATUS_OK, 4100 + 128},
};
INSTANTIATE_TEST_SUITE_P(Save, EmptyPage, ::testing::ValuesIn(kEmptyCases), CaseName());

// ---- Refusals ---------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(SaveRequest&, ScriptedConversion&)> change;
    int32_t status;
    bool conversionBegun;  // refused after BeginConvertProc and its EndConvertProc
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, LeavesExistingFileAndReleasesAll) {
    const RefusalCase& c = GetParam();
    TestHost host;
    const Bytes before = PcxBuilder().Build();
    host.SetFile(kName, before);
    ScriptedConversion image(6, 8, {Bytes(6, 1), Bytes(6, 2)});
    SaveRequest request = NewRequest();
    image.Attach(request);
    // Applied after Attach, which would otherwise overwrite the fields a case changes. Starting
    // from a valid request of two rows of six bytes, a case spoils one thing, so its status has
    // one cause.
    c.change(request, image);

    EXPECT_STATUS(fltSave(&request), c.status);

    // Refusals found in the request itself come before any host call. Those that depend on the
    // working bitmap must wait until Begin has supplied it, and then End has to follow. In neither
    // branch is memory taken or a file opened.
    if (c.conversionBegun) {
        EXPECT_THAT(host.LogText(), ElementsAre(testing::StartsWith("BeginConvertProc("),
                                                testing::StartsWith("EndConvertProc(")));
    } else {
        EXPECT_THAT(host.LogText(), IsEmpty());
    }
    EXPECT_EQ(host.File(kName), before);
    EXPECT_TRUE(host.AllReleased());
}

using Change = std::function<void(SaveRequest&, ScriptedConversion&)>;
Change Target(int32_t bits) {
    return [bits](SaveRequest& r, ScriptedConversion&) { r.nBitsPerPixel = bits; };
}
// Takes the field as a pointer to member, so one helper can spoil the width, height or line length
// of the working bitmap.
Change Working(int32_t BitmapDesc::*field, int32_t value) {
    return [=](SaveRequest&, ScriptedConversion& image) { image.Working().*field = value; };
}
// A working width with a BytesPerLine that holds its row, so that only the
// header's fields stand in the way.
Change WorkingWidth(int32_t width, int32_t target) {
    return [=](SaveRequest& r, ScriptedConversion& image) {
        image.Working().Width = width;
        // The stride belongs to the new width and target. Without it the line length check would
        // refuse the page first, and the case would pass without reaching the header limits.
        image.Working().BytesPerLine = static_cast<int32_t>(pcxflt_row_stride(width, target));
        r.nBitsPerPixel = target;
    };
}

// Wrong depths have a status of their own, and so does the missing name; other refusals of the
// request or bitmaps give ERR_FILE_FORMAT. A line of 5 bytes is one short of six 8-bit pixels. A
// width of 32767 at 8 or 24 bits rounds its plane line to 32768, one more than the field can hold.
const RefusalCase kRefusalCases[] = {
    {"TargetTwoBits", Target(2), ERR_BITS_PER_PIXEL, false},
    {"TargetSixteenBits", Target(16), ERR_BITS_PER_PIXEL, false},
    {"TargetThirtyTwoBits", Target(32), ERR_BITS_PER_PIXEL, false},
    {"TargetZero", Target(0), ERR_BITS_PER_PIXEL, false},
    {"NullFileName", [](SaveRequest& r, ScriptedConversion&) { r.pszFileName = nullptr; },
     ERR_NO_FILE_NAME, false},
    {"NullBitmap", [](SaveRequest& r, ScriptedConversion&) { r.pBitmap = nullptr; },
     ERR_FILE_FORMAT, false},
    {"NoConvertRowsProc", [](SaveRequest& r, ScriptedConversion&) { r.ConvertRowsProc = nullptr; },
     ERR_FILE_FORMAT, false},
    {"WorkingWidthZero", Working(&BitmapDesc::Width, 0), ERR_FILE_FORMAT, true},
    {"WorkingWidthNegative", Working(&BitmapDesc::Width, -6), ERR_FILE_FORMAT, true},
    {"WorkingHeightNegative", Working(&BitmapDesc::Height, -2), ERR_FILE_FORMAT, true},
    {"CallerHeightNegative",
     [](SaveRequest&, ScriptedConversion& image) { image.Caller().Height = -1; }, ERR_FILE_FORMAT,
     true},
    {"WidthBeyondXMax", WorkingWidth(32769, 1), ERR_FILE_FORMAT, true},
    {"HeightBeyondYMax", Working(&BitmapDesc::Height, 32769), ERR_FILE_FORMAT, true},
    {"PlaneLineBeyondBytesPerLineField", WorkingWidth(32767, 8), ERR_FILE_FORMAT, true},
    {"TrueColourPlaneLineBeyondField", WorkingWidth(32767, 24), ERR_FILE_FORMAT, true},
    {"BytesPerLineShorterThanRow", Working(&BitmapDesc::BytesPerLine, 5), ERR_FILE_FORMAT, true},
    {"BytesPerLineNegative", Working(&BitmapDesc::BytesPerLine, -8), ERR_FILE_FORMAT, true},
    // The header takes the working bitmap's rows, the file the caller's.
    {"WorkingTallerThanCaller", Working(&BitmapDesc::Height, 50), ERR_FILE_FORMAT, true},
    {"WorkingShorterThanCaller", Working(&BitmapDesc::Height, 1), ERR_FILE_FORMAT, true},
    // 10 924 rows of three plane lines of 32 766 bytes could code to more
    // than 2^31 - 1 bytes; one row less fits.
    {"PageCouldEndPastTwoGiB",
     [](SaveRequest& r, ScriptedConversion& image) {
         WorkingWidth(32766, 24)(r, image);
         // Both heights are raised together, as a difference between them is refused with
         // ERR_FILE_FORMAT. The page could then need 128 + 10924 * 196596 = 2147614832 bytes,
         // which is past 2^31 - 1.
         image.Working().Height = 10924;
         image.Caller().Height = 10924;
     },
     ERR_FILE_SEEK, true},
};
INSTANTIATE_TEST_SUITE_P(Save, Refusal, ::testing::ValuesIn(kRefusalCases), CaseName());

// ---- A conversion that reports success but leaves pointers unset -----------------------

// What the bare procedures below hand out; set by each case.
struct BareConversion {
    BitmapDesc working{};
    uint8_t row[16] = {};
    PaletteRecord palette{};
    // Each switch decides whether Begin hands out the real pointer or null; the counters record
    // which later procedures were called.
    bool giveWorking = true, giveRow = true, givePalette = true;
    int ends = 0, rows = 0;
};
// The procedures are plain functions and find the running case through this pointer. It must be
// set before fltSave and is cleared at the end of the test, because the structure lives on the
// test's stack.
BareConversion* g_bare = nullptr;

int32_t BareBegin(BitmapDesc*, BitmapDesc** working, int32_t, ConvertOptionsRec*, uint8_t** row,
                  int32_t, uintptr_t, uintptr_t, PaletteRecord** palette) {
    *working = g_bare->giveWorking ? &g_bare->working : nullptr;
    *row = g_bare->giveRow ? g_bare->row : nullptr;
    *palette = g_bare->givePalette ? &g_bare->palette : nullptr;
    // Reports success even when a pointer above was set to null, so the save must look at the
    // pointers and not just at the result.
    return 1;
}
int32_t BareRows(BitmapDesc*, BitmapDesc*, uint8_t*, int32_t, int32_t, uint32_t, uintptr_t,
                 uintptr_t, PaletteRecord*) {
    // Counts the call and leaves the row buffer as it is; its zeros are enough, since these tests
    // do not look at pixels.
    ++g_bare->rows;
    return 1;
}
int32_t BareEnd(BitmapDesc*, BitmapDesc**, ConvertOptionsRec*, uint8_t**, PaletteRecord**) {
    ++g_bare->ends;
    return 1;
}

struct BareCase {
    const char* name;
    int32_t target;
    bool working, row, palette;
    int32_t status;
};

class UnsetPointers : public ::testing::TestWithParam<BareCase> {};

TEST_P(UnsetPointers, RefusedUnlessNoRuleNeedsThem) {
    const BareCase& c = GetParam();
    TestHost host;
    BareConversion bare;
    bare.working.Width = 2;
    bare.working.Height = 1;
    bare.working.BitsPerPixel = c.target;
    // Eight bytes hold two pixels at any depth used here, 6 bytes at 24 bits, and fit in the
    // 16-byte row buffer. The line length therefore never causes the refusal.
    bare.working.BytesPerLine = 8;
    bare.giveWorking = c.working;
    bare.giveRow = c.row;
    bare.givePalette = c.palette;
    g_bare = &bare;
    // A copy of the working bitmap, so that heights and depths agree and the missing pointer is
    // the one thing wrong.
    BitmapDesc caller = bare.working;
    SaveRequest request = NewRequest();
    request.pBitmap = &caller;
    request.nBitsPerPixel = c.target;
    request.BeginConvertProc = BareBegin;
    request.ConvertRowsProc = BareRows;
    request.EndConvertProc = BareEnd;

    EXPECT_STATUS(fltSave(&request), c.status);

    // End is due once after a successful Begin, also when the save then refuses what it was given.
    EXPECT_EQ(bare.ends, 1);
    // A refusal must come before the file is created and before any row is asked for; the accepted
    // case converts its single row.
    EXPECT_EQ(host.HasFile(kName), c.status == STATUS_OK);
    EXPECT_EQ(bare.rows, c.status == STATUS_OK ? 1 : 0);
    EXPECT_TRUE(host.AllReleased());
    g_bare = nullptr;
}

// At 8 bits the palette is needed for the trailing table, and at 1 bit for the two header colours.
// A 24-bit page from a 24-bit bitmap stores no colours, so a null palette is accepted there.
const BareCase kBareCases[] = {
    {"NoWorkingBitmap", 8, false, true, true, ERR_FILE_FORMAT},
    {"NoRowBuffer", 8, true, false, true, ERR_FILE_FORMAT},
    {"NoPaletteAtEightBits", 8, true, true, false, ERR_FILE_FORMAT},
    {"NoPaletteAtOneBit", 1, true, true, false, ERR_FILE_FORMAT},
    {"NoPaletteNeededAtTrueColour", 24, true, true, false, STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Save, UnsetPointers, ::testing::ValuesIn(kBareCases), CaseName());

}  // namespace
}  // namespace pcxflt::test
