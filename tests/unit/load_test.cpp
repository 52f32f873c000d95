// Guards fltLoad through the test host: call order, rows, flags and descriptor fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "load_fixture.h"
#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/pattern.h"
#include "support/pcx_builder.h"
#include "support/row_collector.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr int32_t kReadSize = 16384;

struct Load : LoadCall {
    // 24 bits on entry: any accepted depth; the page's depth wins.
    explicit Load(Bytes file, uint32_t page = 1, int32_t readSize = kReadSize)
        : LoadCall(std::move(file), page, readSize, 24) {}
};

// Deterministic row content with runs, literals and bytes of 0xC0 and above.
Bytes Rgb768(uint32_t seed) {
    Bytes rgb(768);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + seed);
    return rgb;
}

Bytes Padded(Bytes row, int32_t length) {
    row.resize(static_cast<size_t>(length), 0);
    return row;
}

int Bit(const Bytes& plane, size_t x) {
    return (plane[x / 8] >> (7 - x % 8)) & 1;
}

// The row the host should get, packed pixel by pixel from the plane lines:
// 2-bit pixels for two 1-bit planes, 4-bit pixels for three or four, byte
// triples of the first three planes otherwise; zeros up to rowBytes.
Bytes ExpectedRow(int depth, const std::vector<Bytes>& planes, int32_t rowBytes) {
    const size_t bpl = planes[0].size();
    Bytes out(4 * bpl, 0);  // room for the widest rule; cut to rowBytes below
    if (planes.size() == 1) {
        std::copy(planes[0].begin(), planes[0].end(), out.begin());
    } else if (depth == 2) {
        for (size_t x = 0; x < 8 * bpl; ++x) {
            const int value = Bit(planes[0], x) + 2 * Bit(planes[1], x);
            out[x / 4] = static_cast<uint8_t>(out[x / 4] | value << (6 - 2 * (x % 4)));
        }
    } else if (depth == 3 || depth == 4) {
        for (size_t x = 0; x < 8 * bpl; ++x) {
            int value = 0;
            for (size_t k = 0; k < planes.size(); ++k) value += Bit(planes[k], x) << k;
            out[x / 2] = static_cast<uint8_t>(out[x / 2] | value << (x % 2 == 0 ? 4 : 0));
        }
    } else {
        for (size_t i = 0; i < bpl; ++i) {
            for (size_t k = 0; k < 3; ++k) out[3 * i + k] = planes[k][i];
        }
    }
    return Padded(std::move(out), rowBytes);
}

// A page of `height` rows, each of `planes` lines of `bpl` bytes of Pattern.
struct Page {
    int depth;
    int32_t planes;
    int32_t bpl;
    std::vector<std::vector<Bytes>> rows;  // rows[r][p]

    Page(uint8_t bitsPerPixel, int32_t planeCount, int32_t bytesPerLine, int32_t height,
         uint32_t seed)
        : depth(bitsPerPixel * planeCount), planes(planeCount), bpl(bytesPerLine) {
        for (int32_t r = 0; r < height; ++r) {
            auto& row = rows.emplace_back();
            for (int32_t p = 0; p < planeCount; ++p) {
                row.push_back(Pattern(static_cast<size_t>(bytesPerLine),
                                      seed + static_cast<uint32_t>(10 * r + p)));
            }
        }
    }
    std::vector<Bytes> Lines() const {
        std::vector<Bytes> lines;
        for (const auto& row : rows) lines.insert(lines.end(), row.begin(), row.end());
        return lines;
    }
    std::vector<Bytes> Expected(int32_t rowBytes) const {
        std::vector<Bytes> expected;
        for (const auto& row : rows) expected.push_back(ExpectedRow(depth, row, rowBytes));
        return expected;
    }
};

std::vector<Bytes> RowBytes(const RowCollector& rows) {
    std::vector<Bytes> bytes;
    for (const auto& row : rows.Rows()) bytes.push_back(row.bytes);
    return bytes;
}

// ---- The documented sequence of host calls -----------------------------------

TEST(LoadCalls, FollowTheDocumentedOrder) {
    const Bytes file = PcxBuilder()
                           .Size(4, 2)
                           .BytesPerLine(4)
                           .Rows({{1, 2, 3, 4}, {0xC5, 0xC5, 7, 7}})
                           .TrailingPalette(Rgb768(1))
                           .Build();
    const auto size = static_cast<int64_t>(file.size());
    const std::string end = std::to_string(size);
    const std::string marker = std::to_string(size - 769);
    Load load(file);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_THAT(
        load.host.LogText(),
        ElementsAre(
            "HostOpen(\"page.pcx\", 0x8000, 0x100) = 3",
            // LocatePage: one directory block, then the file size.
            "HostAlloc(4100) = #1", "HostSeek(3, 0, 0) = 0", "HostRead(3, 4100) = " + end,
            "HostSeek(3, 0, 2) = " + end, "HostFree(#1)",
            // The header at the page start.
            "HostSeek(3, 0, 0) = 0", "HostRead(3, 128) = 128", "HostInitBitmap(4, 2, 8)",
            // The trailing palette, then back to the data.
            "HostSeek(3, " + marker + ", 0) = " + marker, "HostRead(3, 1) = 1",
            "HostRead(3, 768) = 768", "HostSeek(3, 128, 0) = 128", "HostCreatePalette(256) = P1",
            // Row buffer, input block, one refill for the page: its bytes
            // behind the header, up to the page end, and no more.
            "HostAlloc(24) = #2", "HostAlloc(16384) = #3",
            "HostRead(3, " + std::to_string(size - 128) + ") = " + std::to_string(size - 128),
            "Callback(row=0, flags=0x7, count=1) = 1", "Callback(row=1, flags=0xB, count=1) = 1",
            // Input block, row buffer, then the file.
            "HostFree(#3)", "HostFree(#2)", "HostClose(3)"));
    EXPECT_THAT(RowBytes(load.rows), ElementsAre(Bytes{1, 2, 3, 4}, Bytes{0xC5, 0xC5, 7, 7}));
    EXPECT_TRUE(load.host.AllReleased());
}

TEST(LoadCalls, MultiPlanePagesAllocatePlaneThenMergedBuffer) {
    const Page page(1, 3, 2, 2, 3);
    Load load(PcxBuilder()
                  .BitsPerPixel(1)
                  .NPlanes(3)
                  .Size(16, 2)
                  .BytesPerLine(2)
                  .Rows(page.Lines())
                  .Build());
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_THAT(load.host.LogText({HostCall::Alloc, HostCall::Free, HostCall::Close}),
                ElementsAre("HostAlloc(4100) = #1", "HostFree(#1)", "HostAlloc(14) = #2",
                            "HostAlloc(28) = #3", "HostAlloc(16384) = #4", "HostFree(#4)",
                            "HostFree(#3)", "HostFree(#2)", "HostClose(3)"));
    EXPECT_TRUE(load.host.AllReleased());
}

// Line buffer sizes: the header's lines decide them, unless the host's
// rows (BitmapDesc.BytesPerLine + 20) are longer.
struct SizeCase {
    const char* name;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int16_t width;
    int16_t bytesPerLine;
    std::vector<uint32_t> sizes;  // line buffers, in the order asked for
};

class BufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSizes, FollowTheHeaderAndTheHostsRow) {
    const SizeCase& c = GetParam();
    PcxBuilder page;
    page.BitsPerPixel(c.bitsPerPixel)
        .NPlanes(c.planes)
        .Size(c.width, 1)
        .BytesPerLine(c.bytesPerLine)
        .Data(Bytes(1000, 0));
    Load load(page.Build());
    EXPECT_STATUS(load.Run(), STATUS_OK);
    std::vector<uint32_t> sizes = load.host.AllocSizesRequested();
    ASSERT_EQ(sizes.size(), c.sizes.size() + 2);  // with the directory and input blocks
    EXPECT_EQ(std::vector<uint32_t>(sizes.begin() + 1, sizes.end() - 1), c.sizes);
    EXPECT_TRUE(load.host.AllReleased());
}

const SizeCase kSizeCases[] = {
    // One plane: the larger of BytesPerLine + 20 and the host's row + 20.
    {"one_plane_header_longer", 8, 1, 4, 40, {40 + 20}},
    {"one_plane_host_row_longer", 8, 1, 40, 4, {40 + 20}},
    // Planes: NPlanes x BytesPerLine + 8, then NPlanes x BytesPerLine + 20
    // with 2 x BytesPerLine more at depth 2 and BytesPerLine more at depth 3.
    {"two_planes", 1, 2, 8, 40, {2 * 40 + 8, 2 * 40 + 20 + 2 * 40}},
    {"three_planes", 1, 3, 8, 40, {3 * 40 + 8, 3 * 40 + 20 + 40}},
    {"four_planes", 1, 4, 8, 40, {4 * 40 + 8, 4 * 40 + 20}},
    {"three_planes_of_8_bits", 8, 3, 4, 40, {3 * 40 + 8, 3 * 40 + 20}},
    {"five_planes", 1, 5, 8, 40, {5 * 40 + 8, 5 * 40 + 20}},
    // The host's row is longer than the merged bytes: 64 pixels of 4 bits.
    {"four_planes_host_row_longer", 1, 4, 64, 1, {4 * 1 + 8, 32 + 20}},
};
INSTANTIATE_TEST_SUITE_P(Load, BufferSizes, ::testing::ValuesIn(kSizeCases), CaseName());

// ---- Row flags and the callback's result ---------------------------------------

struct FlagsCase {
    const char* name;
    int16_t height;
    std::vector<int32_t> flags;
};

class RowFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(RowFlags, MarkTheFirstAndLastRow) {
    const FlagsCase& c = GetParam();
    const Page page(1, 1, 1, c.height, 5);
    Load load(
        PcxBuilder().BitsPerPixel(1).Size(8, c.height).BytesPerLine(1).Rows(page.Lines()).Build());
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_THAT(load.rows.Flags(), ElementsAreArray(c.flags));
    std::vector<int32_t> indices(c.flags.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int32_t>(i);
    EXPECT_THAT(load.rows.Indices(), ElementsAreArray(indices));
    for (const auto& row : load.rows.Rows()) EXPECT_EQ(row.count, 1);
    EXPECT_TRUE(load.host.AllReleased());
}

const FlagsCase kFlagsCases[] = {
    {"one_row", 1, {0xF}},
    {"two_rows", 2, {0x7, 0xB}},
    {"five_rows", 5, {0x7, 0x3, 0x3, 0x3, 0xB}},
};
INSTANTIATE_TEST_SUITE_P(Load, RowFlags, ::testing::ValuesIn(kFlagsCases), CaseName());

struct StopCase {
    const char* name;
    int32_t row;
    int32_t result;
};

class CallbackStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CallbackStop, EndsTheLoadWithTheCallbacksResult) {
    const StopCase& c = GetParam();
    const Page page(1, 1, 1, 5, 7);
    Load load(PcxBuilder().BitsPerPixel(1).Size(8, 5).BytesPerLine(1).Rows(page.Lines()).Build());
    load.rows.ReturnAt(c.row, c.result);
    EXPECT_STATUS(load.Run(), c.result);
    EXPECT_EQ(load.rows.Rows().size(), static_cast<size_t>(c.row + 1));
    // The bitmap keeps its set-up and palette; the filter's own blocks go.
    EXPECT_EQ(load.bitmap.Height, 5);
    EXPECT_EQ(load.bitmap.nColors, 2);
    ASSERT_NE(load.host.PaletteOf(load.bitmap.hPalette), nullptr);
    EXPECT_FALSE(load.host.PaletteOf(load.bitmap.hPalette)->deleted);
    EXPECT_TRUE(load.host.CallsOf(HostCall::FreeBitmap).empty());
    EXPECT_TRUE(load.host.AllReleased());
}

const StopCase kStopCases[] = {
    {"zero_at_row_2", 2, 0},
    {"two_at_row_2", 2, 2},
    {"error_at_first_row", 0, ERR_FILE_WRITE},
};
INSTANTIATE_TEST_SUITE_P(Load, CallbackStop, ::testing::ValuesIn(kStopCases), CaseName());

// ---- The descriptor -----------------------------------------------------------

TEST(Descriptor, GetsResolutionViewAndOrderFromTheLoad) {
    const Page page(4, 1, 2, 1, 9);
    Load load(PcxBuilder()
                  .BitsPerPixel(4)
                  .Size(4, 1)
                  .BytesPerLine(2)
                  .Dpi(-300, 150)
                  .Rows(page.Lines())
                  .Build());
    load.bitmap.ViewPerspective = 2;
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.bitmap.XResolution, -300);  // sign-extended
    EXPECT_EQ(load.bitmap.YResolution, 150);
    EXPECT_EQ(load.bitmap.ViewPerspective, 0);
    EXPECT_EQ(load.bitmap.BitsPerPixel, 4);
    EXPECT_EQ(load.bitmap.nColors, 16);
    EXPECT_TRUE(load.host.AllReleased());
}

struct OrderCase {
    const char* name;
    int32_t onEntry;
    int32_t after;
};

class EntryOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EntryOrder, IsKeptWhenZeroOrOne) {
    const Page page(1, 1, 1, 1, 1);
    Load load(PcxBuilder().BitsPerPixel(1).Size(8, 1).BytesPerLine(1).Rows(page.Lines()).Build());
    load.bitmap.Order = GetParam().onEntry;
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(load.bitmap.Order, GetParam().after);
    EXPECT_TRUE(load.host.AllReleased());
}

const OrderCase kOrderCases[] = {
    {"zero_kept", 0, 0},     {"one_kept", 1, 1},           {"two_replaced", 2, 0},
    {"five_replaced", 5, 0}, {"negative_replaced", -1, 0},
};
INSTANTIATE_TEST_SUITE_P(Load, EntryOrder, ::testing::ValuesIn(kOrderCases), CaseName());

TEST(PresetBitmap, KeepsItsSizeAndDepthButGetsThePagesDescription) {
    const Page page(8, 1, 4, 2, 11);
    Load load(PcxBuilder()
                  .Size(4, 2)
                  .BytesPerLine(4)
                  .Dpi(200, 100)
                  .Rows(page.Lines())
                  .TrailingPalette(Rgb768(3))
                  .Build());
    HostInitBitmap(&load.bitmap, 10, 3, 24);  // the host's own set-up
    load.bitmap.Flags = BITMAP_FLAG_SET_UP;
    load.bitmap.Order = 5;
    load.host.ClearLog();
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_TRUE(load.host.CallsOf(HostCall::InitBitmap).empty());
    EXPECT_EQ(load.bitmap.Width, 10);
    EXPECT_EQ(load.bitmap.Height, 3);
    EXPECT_EQ(load.bitmap.BitsPerPixel, 24);
    EXPECT_EQ(load.bitmap.XResolution, 200);
    EXPECT_EQ(load.bitmap.YResolution, 100);
    EXPECT_EQ(load.bitmap.Order, 0);
    EXPECT_EQ(load.bitmap.nColors, 256);
    ASSERT_NE(load.host.PaletteOf(load.bitmap.hPalette), nullptr);
    // The descriptor's Height decides how many rows come, each of its
    // BytesPerLine (32 for 10 pixels at 24 bits): the row buffer is sized
    // for that, not for the page's 4-byte lines.
    EXPECT_EQ(load.rows.Rows().size(), 3u);
    EXPECT_THAT(load.host.AllocSizesRequested(), ElementsAre(4100, 32 + 20, kReadSize));
    const auto expected = page.Expected(32);
    EXPECT_EQ(load.rows.Rows()[0].bytes, expected[0]);
    EXPECT_EQ(load.rows.Rows()[1].bytes, expected[1]);
    EXPECT_TRUE(load.host.AllReleased());
}

TEST(Height, IsReadAgainBeforeEveryRow) {
    // A host that grows the bitmap's Height from its callback gets more rows;
    // the flags follow the Height read for each row.
    struct Growing {
        static int32_t Callback(uintptr_t, BitmapDesc* bitmap, uint8_t*, int32_t flags, int32_t row,
                                int32_t, uintptr_t userData) {
            auto* seen = reinterpret_cast<std::vector<int32_t>*>(userData);
            seen->push_back(flags);
            if (row == 0) bitmap->Height = 3;
            return 1;
        }
    };
    const Page page(1, 1, 1, 3, 2);
    TestHost host;
    host.SetFile(
        kLoadedFile,
        PcxBuilder().BitsPerPixel(1).Size(8, 1).BytesPerLine(1).Rows(page.Lines()).Build());
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 1;
    std::vector<int32_t> seen;
    LoadRequest request{};
    request.pszFileName = kLoadedFile;
    request.pBitmap = &bitmap;
    request.pfnCallback = &Growing::Callback;
    request.pUserData = reinterpret_cast<uintptr_t>(&seen);
    request.nReadSize = kReadSize;
    EXPECT_STATUS(fltLoad(&request), STATUS_OK);
    EXPECT_THAT(seen, ElementsAre(0xF, 0x3, 0xB));
    EXPECT_TRUE(host.AllReleased());
}

// ---- Which page ------------------------------------------------------------------

struct PageCase {
    const char* name;
    uint32_t asked;
    size_t loaded;  // index into the three pages
};

class PageChoice : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageChoice, FollowsTheLocator) {
    const std::vector<Page> pages = {Page(4, 1, 2, 2, 100), Page(4, 1, 2, 2, 200),
                                     Page(4, 1, 2, 2, 300)};
    DcxBuilder dcx;
    for (const Page& page : pages) {
        dcx.Page(
            PcxBuilder().BitsPerPixel(4).Size(4, 2).BytesPerLine(2).Rows(page.Lines()).Build());
    }
    Load load(dcx.Build(), GetParam().asked);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(RowBytes(load.rows), pages[GetParam().loaded].Expected(load.bitmap.BytesPerLine));
    EXPECT_TRUE(load.host.AllReleased());
}

const PageCase kPageCases[] = {
    {"page_0_is_page_1", 0, 0},   {"page_1", 1, 0}, {"page_2", 2, 1}, {"page_3", 3, 2},
    {"page_7_is_the_last", 7, 2},
};
INSTANTIATE_TEST_SUITE_P(Load, PageChoice, ::testing::ValuesIn(kPageCases), CaseName());

TEST(PageChoice, PlainFileHasOnlyPageOne) {
    const Page page(4, 1, 2, 2, 42);
    Load load(PcxBuilder().BitsPerPixel(4).Size(4, 2).BytesPerLine(2).Rows(page.Lines()).Build(),
              5);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(RowBytes(load.rows), page.Expected(load.bitmap.BytesPerLine));
    EXPECT_TRUE(load.host.AllReleased());
}

// ---- Row layout per depth ------------------------------------------------------------

struct LayoutCase {
    const char* name;
    uint8_t bitsPerPixel;
    int32_t planes;
    int16_t width;
    int32_t bitmapBits;  // what HostInitBitmap is asked for
    int32_t colors;
};

class RowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayout, FollowsThePagesDepth) {
    const LayoutCase& c = GetParam();
    const int32_t bpl = (c.width * c.bitsPerPixel + 15) / 16 * 2;  // even, as writers make it
    const Page page(c.bitsPerPixel, c.planes, bpl, 3, 17);
    PcxBuilder builder;
    builder.BitsPerPixel(c.bitsPerPixel)
        .NPlanes(static_cast<uint8_t>(c.planes))
        .Size(c.width, 3)
        .BytesPerLine(static_cast<int16_t>(bpl))
        .Rows(page.Lines());
    if (c.colors == 256) builder.TrailingPalette(Rgb768(5));
    Load load(builder.Build());
    EXPECT_STATUS(load.Run(), STATUS_OK);
    const auto init = load.host.CallsOf(HostCall::InitBitmap);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].arg[0], c.width);
    EXPECT_EQ(init[0].arg[1], 3);
    EXPECT_EQ(init[0].arg[2], c.bitmapBits);
    EXPECT_EQ(load.bitmap.nColors, c.colors);
    EXPECT_EQ(RowBytes(load.rows), page.Expected(load.bitmap.BytesPerLine));
    EXPECT_TRUE(load.host.AllReleased());
}

const LayoutCase kLayoutCases[] = {
    {"one_bit", 1, 1, 13, 1, 2},
    {"two_bits_packed", 2, 1, 7, 2, 4},
    {"two_planes_of_one_bit", 1, 2, 13, 2, 4},
    {"three_planes_of_one_bit", 1, 3, 11, 4, 16},
    {"four_planes_of_one_bit", 1, 4, 9, 4, 16},
    {"four_bits_packed", 4, 1, 5, 4, 16},
    {"eight_bits", 8, 1, 7, 8, 256},
    {"three_planes_of_eight_bits", 8, 3, 5, 24, 0},
    {"four_planes_of_eight_bits_uses_three", 8, 4, 5, 24, 0},
    {"five_planes_of_one_bit_as_triples", 1, 5, 16, 24, 0},
};
INSTANTIATE_TEST_SUITE_P(Load, RowLayout, ::testing::ValuesIn(kLayoutCases), CaseName());

// ---- How the data arrives -----------------------------------------------------------

// A 24-bit page whose code carries runs across plane lines and rows: the
// decoder keeps one state for the page, as old encoders expect.
struct CarriedRunsPage {
    Bytes file;
    std::vector<Bytes> rows;  // what the host gets, 3 x 4 bytes (no padding)
};
CarriedRunsPage MakeCarriedRunsPage() {
    // Two rows of three plane lines of 4 bytes: 24 bytes of decoded data.
    // 0xC6 0x11: six bytes, plane 0 and half of plane 1 of row 0.
    // 0x22 0x23 literals; 0xC8 0x33: all of plane 2 and plane 0 of row 1;
    // 0xC7 0xC9 (a data byte above 0xBF) for the rest of row 1 less one;
    // 0x05 the last byte.
    const Bytes code = {0xC6, 0x11, 0x22, 0x23, 0xC8, 0x33, 0xC7, 0xC9, 0x05};
    const Bytes decoded = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22, 0x23, 0x33, 0x33, 0x33, 0x33,
                           0x33, 0x33, 0x33, 0x33, 0xC9, 0xC9, 0xC9, 0xC9, 0xC9, 0xC9, 0xC9, 0x05};
    CarriedRunsPage page;
    page.file = PcxBuilder().NPlanes(3).Size(4, 2).BytesPerLine(4).Data(code).Build();
    for (size_t r = 0; r < 2; ++r) {
        std::vector<Bytes> planes;
        for (size_t p = 0; p < 3; ++p) {
            const auto at = decoded.begin() + static_cast<ptrdiff_t>(12 * r + 4 * p);
            planes.emplace_back(at, at + 4);
        }
        page.rows.push_back(ExpectedRow(24, planes, 12));
    }
    return page;
}

TEST(CarriedRuns, CrossPlaneLinesAndRows) {
    const CarriedRunsPage page = MakeCarriedRunsPage();
    Load load(page.file);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(RowBytes(load.rows), page.rows);
    EXPECT_TRUE(load.host.AllReleased());
}

class ReadSize : public ::testing::TestWithParam<int32_t> {};

TEST_P(ReadSize, GivesTheSameRows) {
    // Page 2 of a DCX file, so that the data starts away from offset 0 and
    // the block boundaries fall at every place of the code.
    const Page first(8, 3, 6, 4, 61);
    const Page second(8, 3, 10, 6, 62);
    const Bytes file =
        DcxBuilder()
            .Page(PcxBuilder().NPlanes(3).Size(6, 4).BytesPerLine(6).Rows(first.Lines()).Build())
            .Page(PcxBuilder().NPlanes(3).Size(10, 6).BytesPerLine(10).Rows(second.Lines()).Build())
            .Build();
    const int32_t readSize = GetParam() == 0 ? static_cast<int32_t>(file.size()) : GetParam();
    Load load(file, 2, readSize);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(RowBytes(load.rows), second.Expected(load.bitmap.BytesPerLine));
    // Refills ask for the block's size, or for the page's bytes left when
    // fewer remain.
    const int64_t dataBytes = static_cast<int64_t>(file.size()) - DcxList(file)[1] - 128;
    const auto reads = load.host.CallsOf(HostCall::Read);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[2].arg[1], std::min<int64_t>(readSize, dataBytes));
    EXPECT_TRUE(load.host.AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Load, ReadSize, ::testing::Values(1, 2, 3, 127, 128, 16384, 0),
                         [](const ::testing::TestParamInfo<int32_t>& row) {
                             return row.param == 0 ? std::string("file_size")
                                                   : "bytes_" + std::to_string(row.param);
                         });

TEST(ReadSize, CarriedRunsSurviveOneByteBlocks) {
    const CarriedRunsPage page = MakeCarriedRunsPage();
    Load load(page.file, 1, 1);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_EQ(RowBytes(load.rows), page.rows);
    EXPECT_TRUE(load.host.AllReleased());
}

// ---- Pages stored without coding (Encoding 0) ---------------------------------

struct StoredCase {
    const char* name;
    uint8_t bitsPerPixel;
    int32_t planes;
    int16_t width;
    int32_t bpl;
    int32_t height;
    int32_t cutAt;  // data bytes the file keeps; -1: all of them
};

class StoredLines : public ::testing::TestWithParam<StoredCase> {};

// Each plane line is the next BytesPerLine bytes as they stand: bytes of
// 0xC0 and above are pixels, not counts, and data that ends early leaves
// the rest of the page zero.
TEST_P(StoredLines, AreTheFilesBytesAsTheyStand) {
    const StoredCase& c = GetParam();
    const Page page(c.bitsPerPixel, c.planes, c.bpl, c.height, 40);
    Bytes data;
    for (const Bytes& line : page.Lines()) data.insert(data.end(), line.begin(), line.end());
    ASSERT_TRUE(std::any_of(data.begin(), data.end(), [](uint8_t b) { return b >= 0xC0; }));
    const size_t kept = c.cutAt < 0 ? data.size() : static_cast<size_t>(c.cutAt);
    Bytes stream = data;
    std::fill(stream.begin() + static_cast<ptrdiff_t>(kept), stream.end(), 0);
    data.resize(kept);
    const Bytes file = PcxBuilder()
                           .Encoding(0)
                           .BitsPerPixel(c.bitsPerPixel)
                           .NPlanes(static_cast<uint8_t>(c.planes))
                           .Size(c.width, static_cast<int16_t>(c.height))
                           .BytesPerLine(static_cast<int16_t>(c.bpl))
                           .Data(data)
                           .Build();

    for (const int32_t readSize : {1, 3, kReadSize}) {
        Load load(file, 1, readSize);
        EXPECT_STATUS(load.Run(), STATUS_OK);
        std::vector<Bytes> expected;
        const auto bpl = static_cast<size_t>(c.bpl);
        for (size_t r = 0; r < static_cast<size_t>(c.height); ++r) {
            const size_t rowAt = r * static_cast<size_t>(c.planes) * bpl;
            // A merged row takes as many positions as its last plane got.
            const size_t lastAt = rowAt + (static_cast<size_t>(c.planes) - 1) * bpl;
            const size_t n = std::min(bpl, kept > lastAt ? kept - lastAt : 0);
            std::vector<Bytes> planes;
            for (size_t p = 0; p < static_cast<size_t>(c.planes); ++p) {
                const auto at = stream.begin() + static_cast<ptrdiff_t>(rowAt + p * bpl);
                Bytes line(at, at + static_cast<ptrdiff_t>(c.planes > 1 ? n : bpl));
                planes.push_back(Padded(std::move(line), c.bpl));
            }
            expected.push_back(ExpectedRow(page.depth, planes, load.bitmap.BytesPerLine));
        }
        EXPECT_EQ(RowBytes(load.rows), expected) << "read size " << readSize;
        EXPECT_TRUE(load.host.AllReleased());
    }
}

const StoredCase kStoredCases[] = {
    {"one_bit_width_13", 1, 1, 13, 2, 5, -1},
    // 8-bit pages of more than 769 bytes, where the palette is looked for.
    {"eight_bits_odd_width_and_line", 8, 1, 301, 301, 4, -1},
    {"twenty_four_bits_width_5", 8, 3, 5, 6, 3, -1},
    {"four_planes_of_1_bit_width_9", 1, 4, 9, 2, 3, -1},
    {"eight_bits_cut_in_row_3", 8, 1, 301, 302, 6, 3 * 302 + 5},
    {"twenty_four_bits_cut_in_plane_2_of_row_1", 8, 3, 5, 6, 3, 18 + 12 + 4},
    {"twenty_four_bits_cut_before_plane_2", 8, 3, 5, 6, 3, 18 + 12},
    {"one_bit_no_data", 1, 1, 13, 2, 3, 0},
};
INSTANTIATE_TEST_SUITE_P(Load, StoredLines, ::testing::ValuesIn(kStoredCases), CaseName());

TEST(StoredLines, OtherEncodingsAreRuns) {
    // Encoding 1 is the value written; every value but 0 is read as runs.
    for (const int encoding : {1, 2, 0xFF}) {
        Load load(PcxBuilder()
                      .BitsPerPixel(4)
                      .Encoding(static_cast<uint8_t>(encoding))
                      .Size(8, 1)
                      .BytesPerLine(4)
                      .Data({0xC3, 0x12, 0x34})
                      .Build());
        EXPECT_STATUS(load.Run(), STATUS_OK);
        EXPECT_THAT(RowBytes(load.rows), ElementsAre(Bytes{0x12, 0x12, 0x12, 0x34}))
            << "Encoding " << encoding;
        EXPECT_TRUE(load.host.AllReleased());
    }
}

// ---- A DCX page whose own data is short ------------------------------------------------

// In a DCX file a page ends where the next listed page starts. Data missing
// before that end is cut data, zeros as at the end of a plain file; the
// bytes behind the end are another page's, never this one's rows.
struct ShortPageCase {
    const char* name;
    Bytes page;               // header and data, too little for the image
    uint32_t pageNumber;      // 1 of two pages, or 2 of three
    std::vector<Bytes> rows;  // what the load delivers, BytesPerLine bytes each
};

class ShortPage : public ::testing::TestWithParam<ShortPageCase> {};

// Its header's bytes (0x0A, 0x05, 0x01, ...) are what a decoder reading on
// would take for the short page's missing rows.
Bytes Neighbour() {
    return PcxBuilder().BitsPerPixel(4).Size(8, 1).BytesPerLine(4).Data({0xC4, 0x77}).Build();
}

TEST_P(ShortPage, StopsAtItsEnd) {
    const ShortPageCase& c = GetParam();
    DcxBuilder dcx;
    if (c.pageNumber == 2) dcx.Page(Neighbour());
    dcx.Page(c.page).Page(Neighbour());
    const Bytes file = dcx.Build();
    const uint32_t start = DcxList(file)[c.pageNumber - 1];
    const uint64_t end = uint64_t{start} + c.page.size();

    for (const int32_t readSize : {1, 3, kReadSize}) {
        SCOPED_TRACE("read size " + std::to_string(readSize));
        Load load(file, c.pageNumber, readSize);
        EXPECT_STATUS(load.Run(), STATUS_OK);
        EXPECT_EQ(RowBytes(load.rows), c.rows);
        // Every read but the directory block's stays inside the page.
        const std::vector<CallRecord> reads = load.host.CallsOf(HostCall::Read);
        ASSERT_GE(reads.size(), 2u);
        for (size_t i = 1; i < reads.size(); ++i) {
            EXPECT_GE(reads[i].position, start) << reads[i].text;
            EXPECT_LE(
                static_cast<uint64_t>(reads[i].position + std::max<int64_t>(reads[i].result, 0)),
                end)
                << reads[i].text << " at " << reads[i].position;
        }
        EXPECT_TRUE(load.host.AllReleased());
    }
}

Bytes FourBitPage(int16_t height, const Bytes& data, uint8_t encoding = 1) {
    return PcxBuilder()
        .BitsPerPixel(4)
        .Encoding(encoding)
        .Size(8, height)
        .BytesPerLine(4)
        .Data(data)
        .Build();
}

const ShortPageCase kShortPages[] = {
    {"data_ends_mid_row",
     FourBitPage(3, {0xC4, 0x21, 9, 8}),
     1,
     {{0x21, 0x21, 0x21, 0x21}, {9, 8, 0, 0}, {0, 0, 0, 0}}},
    // The value of the page's last run would be the next page's first byte.
    {"count_byte_is_the_last_byte",
     FourBitPage(2, {1, 2, 3, 4, 0xC4}),
     1,
     {{1, 2, 3, 4}, {0, 0, 0, 0}}},
    {"stored_lines", FourBitPage(2, {1, 2, 3, 4, 5}, 0), 1, {{1, 2, 3, 4}, {5, 0, 0, 0}}},
    // Three planes of 8 bits, data for row 0 only: row 1 merges nothing.
    {"three_planes_one_row_of_two",
     PcxBuilder().NPlanes(3).Size(2, 2).BytesPerLine(2).Data({1, 2, 3, 4, 5, 6}).Build(),
     1,
     {{1, 3, 5, 2, 4, 6, 0, 0}, Bytes(8, 0)}},
    {"page_two_of_three",
     FourBitPage(3, {0xC4, 0x21, 9, 8}),
     2,
     {{0x21, 0x21, 0x21, 0x21}, {9, 8, 0, 0}, {0, 0, 0, 0}}},
};
INSTANTIATE_TEST_SUITE_P(Load, ShortPage, ::testing::ValuesIn(kShortPages), CaseName());

// ---- Data that ends early --------------------------------------------------------------

struct EndCase {
    const char* name;
    uint8_t bitsPerPixel;
    int32_t planes;
    Bytes code;  // all the page data there is
    // The plane lines the merge sees, rows x planes; zeros after the list.
    // A multi-plane row merges as many bytes as its last plane decoded.
    std::vector<Bytes> lines;
};

class DataEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DataEnd, DeliversEveryRowWithZerosAfterTheEnd) {
    const EndCase& c = GetParam();
    const int32_t bpl = 2;
    const auto height = static_cast<int16_t>(c.planes == 1 ? 4 : 3);
    Load load(PcxBuilder()
                  .BitsPerPixel(c.bitsPerPixel)
                  .NPlanes(static_cast<uint8_t>(c.planes))
                  .Size(static_cast<int16_t>(8 * bpl / c.bitsPerPixel), height)
                  .BytesPerLine(bpl)
                  .Data(c.code)
                  .Build());
    EXPECT_STATUS(load.Run(), STATUS_OK);
    std::vector<Bytes> expected;
    for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
        std::vector<Bytes> row;
        for (size_t p = 0; p < static_cast<size_t>(c.planes); ++p) {
            const size_t line = r * static_cast<size_t>(c.planes) + p;
            row.push_back(line < c.lines.size() ? c.lines[line] : Bytes(bpl, 0));
        }
        expected.push_back(ExpectedRow(c.bitsPerPixel * c.planes, row, load.bitmap.BytesPerLine));
    }
    EXPECT_EQ(RowBytes(load.rows), expected);
    EXPECT_TRUE(load.host.AllReleased());
}

const EndCase kEndCases[] = {
    {"single_plane_mid_row", 4, 1, {0x12, 0x34, 0x56}, {{0x12, 0x34}, {0x56, 0}}},
    {"single_plane_mid_run", 4, 1, {0xC3, 0x77}, {{0x77, 0x77}, {0x77, 0}}},
    // The data ends between a count byte and its value: the run is dropped.
    {"single_plane_after_count_byte", 4, 1, {0x12, 0x34, 0xC5}, {{0x12, 0x34}}},
    // Four planes of 1 bit, ending one byte into the last plane of row 1:
    // one byte of each plane is merged, the rest of that row and every
    // later row are zero.
    {"four_planes_in_the_last_plane",
     1,
     4,
     {0x70, 0x0F, 0xAA, 0x55, 0xBF, 0x00, 0x81, 0x18, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x3C},
     {{0x70, 0x0F},
      {0xAA, 0x55},
      {0xBF, 0x00},
      {0x81, 0x18},
      {0x11, 0},
      {0x33, 0},
      {0x55, 0},
      {0x3C, 0}}},
    // Ending in the first plane of row 1: nothing of that row is merged,
    // and it must not repeat row 0's pixels.
    {"three_planes_of_eight_bits_in_the_first_plane",
     8,
     3,
     {1, 2, 3, 4, 5, 6, 7},
     {{1, 2}, {3, 4}, {5, 6}}},
};
INSTANTIATE_TEST_SUITE_P(Load, DataEnd, ::testing::ValuesIn(kEndCases), CaseName());

// ---- No heap contents reach the host ---------------------------------------------------

struct HeapCase {
    const char* name;
    Bytes file;
};

class NoHeapBytes : public ::testing::TestWithParam<HeapCase> {};

std::vector<Bytes> LoadWithFill(const Bytes& file, uint8_t fill) {
    Load load(file);
    load.host.SetAllocFill(fill);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    EXPECT_TRUE(load.host.AllReleased());
    return RowBytes(load.rows);
}

TEST_P(NoHeapBytes, RowsDoNotDependOnTheAllocatorsFill) {
    const std::vector<Bytes> zeros = LoadWithFill(GetParam().file, 0x00);
    const std::vector<Bytes> ones = LoadWithFill(GetParam().file, 0xFF);
    ASSERT_FALSE(zeros.empty());
    EXPECT_EQ(zeros, ones);
}

const HeapCase kHeapCases[] = {
    // BytesPerLine 1 for 32 pixels: the host reads 4 bytes of every row.
    {"single_plane_lines_too_short",
     PcxBuilder().BitsPerPixel(1).Size(32, 2).BytesPerLine(1).Rows({{0xAA}, {0x55}}).Build()},
    {"single_plane_bytes_per_line_0",
     PcxBuilder().BitsPerPixel(1).Size(32, 2).BytesPerLine(0).Data({1, 2, 3}).Build()},
    {"single_plane_bytes_per_line_negative",
     PcxBuilder().BitsPerPixel(8).Size(4, 2).BytesPerLine(-4).Data(Bytes(800, 1)).Build()},
    // Four 1-bit planes of 1 byte for 64 pixels: 8 merged bytes, 32 read.
    {"four_planes_lines_too_short", PcxBuilder()
                                        .BitsPerPixel(1)
                                        .NPlanes(4)
                                        .Size(64, 2)
                                        .BytesPerLine(1)
                                        .Rows({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}})
                                        .Build()},
    {"five_planes_at_24_bits", PcxBuilder()
                                   .BitsPerPixel(1)
                                   .NPlanes(5)
                                   .Size(16, 2)
                                   .BytesPerLine(2)
                                   .Rows({{1, 2},
                                          {3, 4},
                                          {5, 6},
                                          {7, 8},
                                          {9, 10},
                                          {11, 12},
                                          {13, 14},
                                          {15, 16},
                                          {17, 18},
                                          {19, 20}})
                                   .Build()},
    {"two_planes_data_ends_in_first_row", PcxBuilder()
                                              .BitsPerPixel(1)
                                              .NPlanes(2)
                                              .Size(16, 3)
                                              .BytesPerLine(2)
                                              .Data({0x70, 0x0F, 0x33})
                                              .Build()},
    {"three_planes_data_ends_in_second_row", PcxBuilder()
                                                 .BitsPerPixel(1)
                                                 .NPlanes(3)
                                                 .Size(16, 3)
                                                 .BytesPerLine(2)
                                                 .Data({1, 2, 3, 4, 5, 6, 7})
                                                 .Build()},
};
INSTANTIATE_TEST_SUITE_P(Load, NoHeapBytes, ::testing::ValuesIn(kHeapCases), CaseName());

TEST(NoHeapBytes, ShortLinesArePaddedWithZeros) {
    // The rows behind the decoded bytes are zero, whatever the heap held.
    Load load(PcxBuilder()
                  .BitsPerPixel(1)
                  .NPlanes(4)
                  .Size(64, 2)
                  .BytesPerLine(1)
                  .Rows({{0x80}, {0}, {0}, {0x80}, {1}, {1}, {1}, {1}})
                  .Build());
    load.host.SetAllocFill(0xFF);
    EXPECT_STATUS(load.Run(), STATUS_OK);
    ASSERT_EQ(load.bitmap.BytesPerLine, 32);
    EXPECT_EQ(RowBytes(load.rows),
              (std::vector<Bytes>{Padded({0x90, 0, 0, 0}, 32), Padded({0, 0, 0, 0x0F}, 32)}));
    // Merged buffer: at least the bitmap's row and the slack.
    EXPECT_THAT(load.host.AllocSizesRequested(), ElementsAre(4100, 4 + 8, 32 + 20, kReadSize));
    EXPECT_TRUE(load.host.AllReleased());
}

}  // namespace
}  // namespace pcxflt::test
