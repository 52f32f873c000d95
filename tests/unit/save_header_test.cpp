// Guards the bytes a save puts in the page header and palettes: plane line lengths, every header
// field, the header palette rules (with the white-on-black swap) and the trailing palette layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "format/save_header.h"
#include "pcxflt/layout.h"
#include "support/case_name.h"

namespace pcxflt::format {
namespace {

using Bytes = std::vector<uint8_t>;

// A palette record's entries: blue, green, red, unused.
class Record {
  public:
    // Takes red, green, blue but stores blue first: Set(1, 9, 8, 7) fills bytes 4 to 7 with 7, 8,
    // 9, 0x77. The index must lie in 0 to 255, since nothing here checks it. Returning the record
    // lets the case tables chain calls inside an initializer.
    Record& Set(int index, uint8_t red, uint8_t green, uint8_t blue) {
        const auto at = static_cast<size_t>(4 * index);
        bytes_[at] = blue;
        bytes_[at + 1] = green;
        bytes_[at + 2] = red;
        bytes_[at + 3] = 0x77;  // never read
        return *this;
    }
    // Every entry set to a colour of its own, unlike any rule's output.
    Record& Distinct() {
        // Red counts up, green counts down, and blue steps by 7 modulo 256. As 7 is odd, no blue
        // value repeats: entry 36 gives 255 and entry 37 gives 262, cut to 6. An entry read from
        // the wrong place or with channels exchanged therefore shows.
        for (int i = 0; i < 256; ++i) {
            Set(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                static_cast<uint8_t>(i * 7 + 3));
        }
        return *this;
    }
    [[nodiscard]] PaletteEntries Entries() const { return PaletteEntries(bytes_); }

  private:
    // Starts as zeros, so an entry that a case does not set is black.
    std::array<uint8_t, kPaletteRecordEntriesSize> bytes_{};
};

// ---- Plane line length ------------------------------------------------------

struct LengthCase {
    const char* name;
    int32_t bits;
    int32_t width;
    // Unsigned, because the widest case expects 0x80000000, one more than int32_t can hold.
    uint32_t length;
};

class PlaneLineLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PlaneLineLength, IsEvenByteCountOfOnePlane) {
    const LengthCase& c = GetParam();
    // The function takes width before bits, while the case table lists bits before width.
    EXPECT_EQ(pcxflt_plane_line_length(c.width, c.bits), c.length);
}

// The bits of one plane are rounded up to whole bytes, then to an even count; a 24-bit pixel gives
// one byte to each of its three planes. Width 17 at 1 bit takes 3 bytes and so 4, and width 5 at 4
// bits takes 20 bits, 3 bytes and so 4. A width of zero or less gives 0. INT32_MAX at 8 bits must
// round up to 0x80000000 without wrapping.
const LengthCase kLengthCases[] = {
    {"OneBitWidth1", 1, 1, 2},
    {"OneBitWidth8", 1, 8, 2},
    {"OneBitWidth9", 1, 9, 2},
    {"OneBitWidth16", 1, 16, 2},
    {"OneBitWidth17", 1, 17, 4},
    {"OneBitWidth24", 1, 24, 4},
    {"OneBitWidth32768", 1, 32768, 4096},
    {"FourBitWidth1", 4, 1, 2},
    {"FourBitWidth3", 4, 3, 2},
    {"FourBitWidth4", 4, 4, 2},
    {"FourBitWidth5", 4, 5, 4},
    {"EightBitWidth1", 8, 1, 2},
    {"EightBitWidth5", 8, 5, 6},
    {"EightBitWidth6", 8, 6, 6},
    {"TrueColourWidth3", 24, 3, 4},
    {"TrueColourWidth4", 24, 4, 4},
    {"TrueColourWidth17", 24, 17, 18},
    {"WidthZero", 8, 0, 0},
    {"WidthNegative", 1, -5, 0},
    {"WidestInt", 8, INT32_MAX, 0x80000000u},
};
INSTANTIATE_TEST_SUITE_P(Save, PlaneLineLength, ::testing::ValuesIn(kLengthCases),
                         test::CaseName());

// ---- Whole headers, byte for byte --------------------------------------------

// 128 bytes, zero except for the listed runs.
Bytes Golden(std::initializer_list<std::pair<size_t, Bytes>> runs) {
    Bytes out(kHeaderSize, 0);
    // Runs are copied in list order with no bounds check, so offset plus length must stay within
    // the header. A header byte that no run names is expected to be zero, which makes the
    // comparison cover unused fields too.
    for (const auto& [offset, bytes] : runs) {
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(offset));
    }
    return out;
}

// Sixteen greys from 0x00 to 0xFF in steps of 0x11, three equal bytes each: entry 1 is 0x11, 0x11,
// 0x11. The 48 bytes fill the whole ColorMap.
Bytes Grey16() {
    Bytes ramp;
    for (int i = 0; i < 16; ++i) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(0x11 * i));
    return ramp;
}

struct GoldenCase {
    const char* name;
    // Initialized in the order target bits, working bits, width, height, horizontal and vertical
    // resolution. The first case thus describes a page 5 wide and 3 high at 200 by 100.
    SavePage page;
    Record palette;
    Bytes header;
    bool invert;
};

class SaveHeaderBytes : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SaveHeaderBytes, MatchFormat) {
    const GoldenCase& c = GetParam();
    const SaveHeader built = build_save_header(
        c.page, choose_save_palette(c.page.targetBits, c.page.workingBits), c.palette.Entries());
    Bytes bytes(kHeaderSize);
    // Multi-byte fields come out low byte first, and the maxima are size minus one: width 5 gives
    // XMax 04 00, and height 0 gives YMax FF FF. Resolutions keep their low 16 bits, so 0x12345
    // becomes 45 23 and -1 becomes FF FF.
    serialize_header(built.header, MutableHeaderBytes(bytes.data(), kHeaderSize));
    EXPECT_EQ(bytes, c.header);
    // The invert mark has no place in the header bytes, so it needs a check of its own. It tells
    // the save to flip the pixels to match exchanged palette entries.
    EXPECT_EQ(built.invert, c.invert);
}

// Fields: 0 Manufacturer, 1 Version, 2 Encoding, 3 BitsPerPixel, 4 XMin, 6 YMin,
// 8 XMax, 10 YMax, 12 HDpi, 14 VDpi, 16 ColorMap, 64 Reserved, 65 NPlanes,
// 66 BytesPerLine, 68 PaletteInfo, 70 Filler.
const GoldenCase kGoldenCases[] = {
    {"EightBitOddWidth",
     {8, 8, 5, 3, 200, 100},
     Record().Distinct(),
     Golden({{0, {0x0A, 0x05, 0x01, 0x08}},
             {8, {0x04, 0x00, 0x02, 0x00, 0xC8, 0x00, 0x64, 0x00}},
             {65, {0x01, 0x06, 0x00, 0x01, 0x00}}}),
     false},
    {"TrueColourThreePlanesResolutionCut",
     {24, 24, 3, 2, 0x12345, -1},
     Record().Distinct(),
     Golden({{0, {0x0A, 0x05, 0x01, 0x08}},
             {8, {0x02, 0x00, 0x01, 0x00, 0x45, 0x23, 0xFF, 0xFF}},
             {65, {0x03, 0x04, 0x00, 0x01, 0x00}}}),
     false},
    {"OneBitWhiteOnBlackSwapped",
     {1, 1, 17, 1, 72, 72},
     Record().Set(0, 255, 255, 255).Set(1, 0, 0, 0).Set(2, 9, 9, 9),
     Golden({{0, {0x0A, 0x05, 0x01, 0x01}},
             {8, {0x10, 0x00, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00}},
             {16, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
             {65, {0x01, 0x04, 0x00, 0x01, 0x00}}}),
     true},
    {"FourBitGreyRampFromEightBitWorking",
     {4, 8, 32768, 32768, 0, 0},
     Record().Distinct(),
     Golden({{0, {0x0A, 0x05, 0x01, 0x04}},
             {8, {0xFF, 0x7F, 0xFF, 0x7F}},
             {16, Grey16()},
             {65, {0x01, 0x00, 0x40, 0x01, 0x00}}}),
     false},
    {"NoRowsGivesYMaxMinusOne",
     {8, 8, 2, 0, 0, 0},
     Record(),
     Golden({{0, {0x0A, 0x05, 0x01, 0x08}},
             {8, {0x01, 0x00, 0xFF, 0xFF}},
             {65, {0x01, 0x02, 0x00, 0x01, 0x00}}}),
     false},
};
INSTANTIATE_TEST_SUITE_P(Save, SaveHeaderBytes, ::testing::ValuesIn(kGoldenCases),
                         test::CaseName());

// ---- Header palette rules ------------------------------------------------------

// The 48 ColorMap bytes: these RGB triples, then zeros.
Bytes Map(std::initializer_list<std::array<uint8_t, 3>> entries) {
    Bytes out;
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    // Two triples give 6 bytes followed by 42 zeros, so entries beyond those listed are checked to
    // be zero as well.
    out.resize(kColorMapSize, 0);
    return out;
}

// Repeats the formulas of Record::Distinct, but in red, green, blue order where the record stores
// blue first. A match therefore shows that the channels were reordered. A count above 16 would be
// cut by the resize.
Bytes DistinctMap(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(static_cast<uint8_t>(255 - i));
        out.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    out.resize(kColorMapSize, 0);
    return out;
}

struct PaletteCase {
    const char* name;
    int32_t target;
    int32_t working;
    Record palette;
    Bytes colorMap;
    bool invert;
    bool readsRecord;  // the save needs the host's palette record
    bool trailing;     // the page ends in the 256-colour palette
};

class HeaderPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(HeaderPalette, FollowsFirstRuleThatApplies) {
    const PaletteCase& c = GetParam();
    // The size is fixed because the rule is picked from the target and working bits alone.
    const SavePage page{c.target, c.working, 9, 2, 0, 0};
    // This one choice drives three answers that must agree: the ColorMap contents, whether the
    // host's record is needed, and whether a palette follows the pixels.
    const SavePalette palette = choose_save_palette(c.target, c.working);
    const SaveHeader built = build_save_header(page, palette, c.palette.Entries());
    EXPECT_EQ(Bytes(built.header.ColorMap, built.header.ColorMap + kColorMapSize), c.colorMap);
    EXPECT_EQ(built.invert, c.invert);
    EXPECT_EQ(reads_record(palette), c.readsRecord);
    EXPECT_EQ(has_trailing_palette(palette), c.trailing);
}

// A 1-bit working bitmap takes two record entries at any target tested here, even 8 or 24 bits. A
// 4-bit target takes sixteen entries from a 4-bit bitmap but the fixed grey ramp from an 8-bit
// one, without reading the record. The swap needs exact white then exact black: a blue of 1 in the
// second entry is enough to keep the order. The 8-bit page leaves ColorMap zero yet reads the
// record, because its colours go into the trailing palette.
const PaletteCase kPaletteCases[] = {
    {"WhiteThenBlackSwapsAndInverts", 1, 1,
     Record().Set(0, 255, 255, 255).Set(1, 0, 0, 0).Set(2, 1, 2, 3),
     Map({{0, 0, 0}, {255, 255, 255}}), true, true, false},
    {"BlackThenWhiteKept", 1, 1, Record().Set(0, 0, 0, 0).Set(1, 255, 255, 255),
     Map({{0, 0, 0}, {255, 255, 255}}), false, true, false},
    {"WhiteThenNearlyBlackKept", 1, 1, Record().Set(0, 255, 255, 255).Set(1, 0, 0, 1),
     Map({{255, 255, 255}, {0, 0, 1}}), false, true, false},
    {"TwoColoursInRecordOrderReversed", 1, 8, Record().Distinct(), DistinctMap(2), false, true,
     false},
    {"OneBitWorkingAtEightBitTarget", 8, 1, Record().Distinct(), DistinctMap(2), false, true, true},
    {"OneBitWorkingWhiteOnBlackAtTrueColour", 24, 1, Record().Set(0, 255, 255, 255).Set(1, 0, 0, 0),
     Map({{0, 0, 0}, {255, 255, 255}}), true, true, false},
    {"FourBitFromEightBitIsGreyRamp", 4, 8, Record().Distinct(), Grey16(), false, false, false},
    {"FourBitTakesSixteenEntries", 4, 4, Record().Distinct(), DistinctMap(16), false, true, false},
    {"EightBitHeaderPaletteZero", 8, 8, Record().Distinct(), Bytes(kColorMapSize, 0), false, true,
     true},
    {"TrueColourHeaderPaletteZero", 24, 24, Record().Distinct(), Bytes(kColorMapSize, 0), false,
     false, false},
};
INSTANTIATE_TEST_SUITE_P(Save, HeaderPalette, ::testing::ValuesIn(kPaletteCases), test::CaseName());

// ---- Pages the header cannot hold ---------------------------------------------------

struct FitCase {
    const char* name;
    int32_t target;
    int32_t width;
    int32_t height;
    bool fits;
};

class FitsHeader : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitsHeader, OnlySignedSixteenBitFieldsAndRealSizes) {
    const FitCase& c = GetParam();
    // Target and working bits are given the same value, so the sizes and the plane line length
    // decide the answer.
    EXPECT_EQ(fits_header(SavePage{c.target, c.target, c.width, c.height, 0, 0}), c.fits);
}

// XMax and YMax are size minus one in signed 16-bit fields, so 32768 is the largest width or
// height. The even plane line must also fit: 32766 pixels at 8 bits fit, but 32767 round up to
// 32768 and do not. At 1 bit a width of 32768 needs just 4096 bytes. Height 0 is accepted with
// YMax -1, while width 0 is refused. INT32_MIN checks that the subtraction does not wrap into
// range.
const FitCase kFitCases[] = {
    {"WidthZero", 8, 0, 1, false},
    {"WidthNegative", 8, -3, 1, false},
    {"WidthLowest", 8, INT32_MIN, 1, false},
    {"WidthOne", 8, 1, 1, true},
    {"HeightZero", 8, 4, 0, true},
    {"HeightNegative", 8, 4, -1, false},
    {"HeightLargest", 8, 4, 32768, true},
    {"HeightTooLarge", 8, 4, 32769, false},
    {"HeightHighest", 8, 4, INT32_MAX, false},
    {"OneBitWidthLargest", 1, 32768, 1, true},
    {"OneBitWidthTooLarge", 1, 32769, 1, false},
    {"EightBitLineLargest", 8, 32766, 1, true},
    {"EightBitLineTooLong", 8, 32767, 1, false},
    {"TrueColourLineTooLong", 24, 32768, 1, false},
    {"WidthHighest", 4, INT32_MAX, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Save, FitsHeader, ::testing::ValuesIn(kFitCases), test::CaseName());

// ---- The most a page can take in the file --------------------------------------------

struct PageBytesCase {
    const char* name;
    int32_t target;
    int32_t width;
    int32_t rows;
    uint64_t bytes;  // header, every plane line coded at twice its length, palette
};

class MaxPageBytes : public ::testing::TestWithParam<PageBytesCase> {};

TEST_P(MaxPageBytes, HeaderWorstCaseRowsAndPalette) {
    const PageBytesCase& c = GetParam();
    EXPECT_EQ(max_page_bytes(c.target, c.width, c.rows), c.bytes);
}

// A coded byte can take two, so 24-bit rows of 32766 pixels cost 3 * 2 * 32766 = 196596 bytes
// each. With the 128-byte header, 10923 rows give 2147418236, below 2^31 - 1, and 10924 give
// 2147614832, above it. The result must stay exact there, hence the 64-bit type. The 769 is one
// marker byte plus 256 * 3 colour bytes.
const PageBytesCase kPageBytesCases[] = {
    {"OneBitWidth17", 1, 17, 3, 128 + 3 * 2 * 4},
    {"FourBitWidth5", 4, 5, 2, 128 + 2 * 2 * 4},
    {"EightBitWithPalette", 8, 5, 3, 128 + 3 * 2 * 6 + 769},
    {"EightBitNoRows", 8, 5, 0, 128 + 769},
    {"TrueColourThreePlanes", 24, 3, 2, 128 + 2 * 3 * 2 * 4},
    {"TrueColourJustBelowTwoGiB", 24, 32766, 10923, 2147418236},
    {"TrueColourPastTwoGiB", 24, 32766, 10924, 2147614832},
    {"NegativeRowsCountAsNone", 1, 8, -5, 128},
};
INSTANTIATE_TEST_SUITE_P(Save, MaxPageBytes, ::testing::ValuesIn(kPageBytesCases),
                         test::CaseName());

// ---- Trailing palette ------------------------------------------------------------------

TEST(TrailingPalette, IsAllEntriesAsRedGreenBlue) {
    Record record;
    record.Distinct();
    std::array<uint8_t, kTrailingPaletteSize> out{};
    trailing_palette(record.Entries(), out);
    for (int i = 0; i < 256; ++i) {
        const auto at = static_cast<size_t>(3 * i);
        // The assertions stop at the first wrong entry, since one shifted byte would otherwise
        // report hundreds of failures.
        ASSERT_EQ(out[at], i) << "red of entry " << i;
        ASSERT_EQ(out[at + 1], 255 - i) << "green of entry " << i;
        // The expected blue is cut to a byte just as Distinct stored it; from entry 37 on the
        // uncut value would exceed 255 and never match.
        ASSERT_EQ(out[at + 2], static_cast<uint8_t>(i * 7 + 3)) << "blue of entry " << i;
    }
}

}  // namespace
}  // namespace pcxflt::format
