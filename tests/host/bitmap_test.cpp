// Guards bitmap set-up: row padding, zero-filled storage, refusal of
// hostile sizes, and release of what a descriptor holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "pcxflt/host.h"
#include "support/case_name.h"

namespace {

using pcxflt::test::operator<<;

// --- rows padded to 4 bytes ---------------------------------------------

class RowPadding : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(RowPadding, PadsRowsToFourBytesAndZeroFills) {
    const auto [width, bpp] = GetParam();
    const int32_t height = 3;
    BitmapDesc bitmap{};
    HostInitBitmap(&bitmap, width, height, bpp);

    // Whole bytes of the row, then up to the next multiple of 4.
    const int32_t used = (width * bpp + 7) / 8;
    EXPECT_EQ(bitmap.BytesPerLine, (used + 3) / 4 * 4);
    EXPECT_EQ(bitmap.Width, width);
    EXPECT_EQ(bitmap.Height, height);
    EXPECT_EQ(bitmap.BitsPerPixel, bpp);
    EXPECT_EQ(bitmap.nInitError, HOST_BITMAP_OK);
    ASSERT_NE(bitmap.pBits, nullptr);
    const size_t size = static_cast<size_t>(bitmap.BytesPerLine) * height;
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(bitmap.pBits[i], 0) << "byte " << i;
    std::memset(bitmap.pBits, 0xFF, size);  // under ASan: the whole size is there
    HostFreeBitmap(&bitmap);
}

INSTANTIATE_TEST_SUITE_P(Host, RowPadding,
                         ::testing::Combine(::testing::Range(1, 34),
                                            ::testing::Values(1, 2, 4, 8, 16, 24, 32)),
                         [](const auto& row) {
                             return "w" + std::to_string(std::get<0>(row.param)) + "_bpp" +
                                    std::to_string(std::get<1>(row.param));
                         });

// Storage large enough to be advised onto huge pages is zero-filled too,
// also where it reuses the memory of a bitmap that held pixels.
TEST(LargeStorage, IsZeroFilledEvenAfterADirtyBitmapWasFreed) {
    for (int round = 0; round < 3; ++round) {
        BitmapDesc bitmap{};
        HostInitBitmap(&bitmap, 4000, 1000, 24);
        ASSERT_EQ(bitmap.nInitError, HOST_BITMAP_OK);
        const size_t size = static_cast<size_t>(bitmap.BytesPerLine) * 1000;
        for (size_t i = 0; i < size; i += 509) ASSERT_EQ(bitmap.pBits[i], 0) << "byte " << i;
        ASSERT_EQ(bitmap.pBits[size - 1], 0);
        std::memset(bitmap.pBits, 0xA5, size);
        HostFreeBitmap(&bitmap);
    }
}

// --- refusals ---------------------------------------------------------------

struct RefusalCase {
    const char* name;
    int32_t width, height, bpp;
    uint32_t max_pixels;  // 0: the default limit
    int32_t error;
    int32_t bytes_per_line;  // 0 where no row size can be given
    bool ilp32_only;         // overflows only where size_t has 32 bits
};

const RefusalCase kRefusals[] = {
    {"ZeroWidth", 0, 10, 8, 0, HOST_BITMAP_BAD_SIZE, 0, false},
    {"NegativeWidth", -5, 10, 8, 0, HOST_BITMAP_BAD_SIZE, 0, false},
    {"ZeroHeight", 10, 0, 8, 0, HOST_BITMAP_BAD_SIZE, 12, false},
    {"NegativeHeight", 10, -1, 24, 0, HOST_BITMAP_BAD_SIZE, 32, false},
    {"Depth0", 10, 10, 0, 0, HOST_BITMAP_BAD_SIZE, 0, false},
    {"Depth3", 10, 10, 3, 0, HOST_BITMAP_BAD_SIZE, 0, false},
    {"Depth64", 10, 10, 64, 0, HOST_BITMAP_BAD_SIZE, 0, false},
    {"Hostile65536Square", 65536, 65536, 24, 0, HOST_BITMAP_TOO_LARGE, 196608, false},
    {"DefaultLimitPlusOneRow", 16384, 16385, 1, 0, HOST_BITMAP_TOO_LARGE, 2048, false},
    {"CustomLimitPlusOneRow", 10, 11, 8, 100, HOST_BITMAP_TOO_LARGE, 12, false},
    {"CustomLimitWideRow", 101, 1, 8, 100, HOST_BITMAP_TOO_LARGE, 104, false},
    {"Int32MaxSquare", INT32_MAX, INT32_MAX, 1, UINT32_MAX, HOST_BITMAP_TOO_LARGE, 268435456,
     false},
    {"RowOverflowsInt32", INT32_MAX, 1, 32, UINT32_MAX, HOST_BITMAP_TOO_LARGE, 0, false},
    {"StorageOverflowsSizeT", 65536, 65535, 32, UINT32_MAX, HOST_BITMAP_TOO_LARGE, 262144, true},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, GivesNoRowsAndSaysWhy) {
    const RefusalCase& c = GetParam();
    if (c.ilp32_only && sizeof(size_t) > 4) {
        GTEST_SKIP() << "would be a 16 GiB allocation here, not an overflow";
    }
    BitmapDesc bitmap{};
    bitmap.nMaxPixels = c.max_pixels;
    HostInitBitmap(&bitmap, 8, 8, 8);  // storage held before: released by the refusal
    ASSERT_NE(bitmap.pBits, nullptr);

    HostInitBitmap(&bitmap, c.width, c.height, c.bpp);
    EXPECT_EQ(bitmap.nInitError, c.error);
    EXPECT_EQ(bitmap.Height, 0);
    EXPECT_EQ(bitmap.pBits, nullptr);
    EXPECT_EQ(bitmap.Width, c.width);
    EXPECT_EQ(bitmap.BitsPerPixel, c.bpp);
    EXPECT_EQ(bitmap.BytesPerLine, c.bytes_per_line);
    EXPECT_EQ(bitmap.nMaxPixels, c.max_pixels);
}

INSTANTIATE_TEST_SUITE_P(Host, Refusal, ::testing::ValuesIn(kRefusals), pcxflt::test::CaseName{});

struct LimitCase {
    const char* name;
    int32_t width, height, bpp;
    uint32_t max_pixels;
};

// Exactly at the limit is still accepted.
const LimitCase kAtLimit[] = {
    {"DefaultLimit", 16384, 16384, 1, 0},
    {"CustomLimit", 10, 10, 8, 100},
    {"CustomLimitOneRow", 100, 1, 32, 100},
};

class AtLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AtLimit, IsAccepted) {
    const LimitCase& c = GetParam();
    BitmapDesc bitmap{};
    bitmap.nMaxPixels = c.max_pixels;
    HostInitBitmap(&bitmap, c.width, c.height, c.bpp);
    EXPECT_EQ(bitmap.nInitError, HOST_BITMAP_OK);
    EXPECT_EQ(bitmap.Height, c.height);
    EXPECT_NE(bitmap.pBits, nullptr);
    HostFreeBitmap(&bitmap);
}

INSTANTIATE_TEST_SUITE_P(Host, AtLimit, ::testing::ValuesIn(kAtLimit), pcxflt::test::CaseName{});

// --- what set-up leaves alone, and release ---------------------------------

// A load sets Flags, nColors, hPalette, ViewPerspective, Order and the
// resolutions around HostInitBitmap; none of them may be disturbed by it.
TEST(HostInitBitmap, LeavesOtherFieldsAlone) {
    BitmapDesc bitmap{};
    std::memset(&bitmap, 0x5C, sizeof bitmap);
    bitmap.pBits = nullptr;
    bitmap.nMaxPixels = 0;
    const uint8_t table[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    bitmap.hPalette = HostCreatePalette(table, 2);
    ASSERT_NE(bitmap.hPalette, nullptr);
    BitmapDesc before = bitmap;

    HostInitBitmap(&bitmap, 20, 5, 4);
    HostInitBitmap(&bitmap, 30, 6, 8);  // again: the first storage is released (ASan: no leak)
    ASSERT_NE(bitmap.pBits, nullptr);
    ASSERT_EQ(bitmap.Height, 6);

    BitmapDesc expected = before;
    expected.Width = 30;
    expected.Height = 6;
    expected.BitsPerPixel = 8;
    expected.BytesPerLine = 32;
    expected.pBits = bitmap.pBits;
    expected.nInitError = HOST_BITMAP_OK;
    EXPECT_EQ(std::memcmp(&bitmap, &expected, sizeof bitmap), 0);
    EXPECT_EQ(bitmap.hPalette, before.hPalette);

    HostFreeBitmap(&bitmap);  // releases the palette too (ASan: no leak)
    EXPECT_EQ(bitmap.pBits, nullptr);
    EXPECT_EQ(bitmap.hPalette, nullptr);
    EXPECT_EQ(bitmap.Height, 0);
    HostFreeBitmap(&bitmap);  // a released descriptor can be released again
}

TEST(HostInitBitmap, NullDescriptorIsIgnored) {
    HostInitBitmap(nullptr, 1, 1, 8);
    HostFreeBitmap(nullptr);
}

}  // namespace
