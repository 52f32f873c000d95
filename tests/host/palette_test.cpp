// Guards the standard palettes' documented colours and the copying and
// clamping of palette objects.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pcxflt/host.h"
#include "support/case_name.h"

namespace {

using pcxflt::test::operator<<;
using Table = std::array<uint8_t, 1024>;

// Checks palettes as raw tables of 256 entries, four bytes each in the order blue, green, red,
// zero, so entry i starts at byte 4 * i. The standard-palette tests get their table from this
// helper, whose fill value gives away a byte left unwritten. The palette-object tests create a
// handle, read its count and table, and delete it. The last tests do the same for plain memory
// blocks; whatever a test creates, it also has to release.
Table default_palette(int32_t bpp) {
    Table table;
    table.fill(0xCC);  // every byte must be written, the tail with zeros
    HostDefaultPalette(table.data(), bpp);
    return table;
}

// --- standard palettes ------------------------------------------------------

struct EntryCase {
    const char* name;
    int32_t bpp;
    int index;
    // Listed red first for reading; the table stores them the other way round.
    uint8_t r, g, b;
};

// The four greys are 85 apart, so the last reaches 3 * 85 = 255. In the cube, r = 4, g = 2, b = 5
// gives entry 144 + 12 + 5 = 161 with the colour (204, 102, 255). The grey run after the cube
// starts at black again.
const EntryCase kEntries[] = {
    {"Mono_Black", 1, 0, 0x00, 0x00, 0x00},
    {"Mono_White", 1, 1, 0xFF, 0xFF, 0xFF},
    {"Grey4_0", 2, 0, 0x00, 0x00, 0x00},
    {"Grey4_1", 2, 1, 0x55, 0x55, 0x55},
    {"Grey4_2", 2, 2, 0xAA, 0xAA, 0xAA},
    {"Grey4_3", 2, 3, 0xFF, 0xFF, 0xFF},
    {"Text_Black", 4, 0, 0x00, 0x00, 0x00},
    {"Text_Blue", 4, 1, 0x00, 0x00, 0xAA},
    {"Text_Green", 4, 2, 0x00, 0xAA, 0x00},
    {"Text_Cyan", 4, 3, 0x00, 0xAA, 0xAA},
    {"Text_Red", 4, 4, 0xAA, 0x00, 0x00},
    {"Text_Magenta", 4, 5, 0xAA, 0x00, 0xAA},
    {"Text_Brown", 4, 6, 0xAA, 0x55, 0x00},
    {"Text_LightGrey", 4, 7, 0xAA, 0xAA, 0xAA},
    {"Text_DarkGrey", 4, 8, 0x55, 0x55, 0x55},
    {"Text_LightBlue", 4, 9, 0x55, 0x55, 0xFF},
    {"Text_LightGreen", 4, 10, 0x55, 0xFF, 0x55},
    {"Text_LightCyan", 4, 11, 0x55, 0xFF, 0xFF},
    {"Text_LightRed", 4, 12, 0xFF, 0x55, 0x55},
    {"Text_LightMagenta", 4, 13, 0xFF, 0x55, 0xFF},
    {"Text_Yellow", 4, 14, 0xFF, 0xFF, 0x55},
    {"Text_White", 4, 15, 0xFF, 0xFF, 0xFF},
    // The cube: entry 36 r + 6 g + b holds (51 r, 51 g, 51 b).
    {"Cube_First", 8, 0, 0, 0, 0},
    {"Cube_Blue1", 8, 1, 0, 0, 51},
    {"Cube_Green1", 8, 6, 0, 51, 0},
    {"Cube_Red1", 8, 36, 51, 0, 0},
    {"Cube_Mixed", 8, 36 * 4 + 6 * 2 + 5, 204, 102, 255},
    {"Cube_Last", 8, 215, 255, 255, 255},
    {"Greys_First", 8, 216, 0, 0, 0},
    {"Greys_Last", 8, 255, 255, 255, 255},
};

class StandardEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(StandardEntry, IsStoredBlueGreenRedZero) {
    const EntryCase& c = GetParam();
    const Table table = default_palette(c.bpp);
    // Cube_Mixed, entry 161, starts at byte 644 and must read 255, 102, 204, 0.
    const uint8_t* e = table.data() + 4 * c.index;
    EXPECT_EQ(e[0], c.b);
    EXPECT_EQ(e[1], c.g);
    EXPECT_EQ(e[2], c.r);
    EXPECT_EQ(e[3], 0);
}

INSTANTIATE_TEST_SUITE_P(Host, StandardEntry, ::testing::ValuesIn(kEntries),
                         pcxflt::test::CaseName{});

struct DepthCase {
    const char* name;
    int32_t bpp;
    int entries;  // standard entries; all bytes after them are zero
};

// Depths 1, 2, 4 and 8 have two to the power of the depth entries. The other depths have none, yet
// the table must still be filled, entirely with zeros.
const DepthCase kDepths[] = {
    {"Bpp1", 1, 2}, {"Bpp2", 2, 4},   {"Bpp4", 4, 16},  {"Bpp8", 8, 256}, {"Bpp0", 0, 0},
    {"Bpp3", 3, 0}, {"Bpp16", 16, 0}, {"Bpp24", 24, 0}, {"Bpp32", 32, 0},
};

class StandardTable : public ::testing::TestWithParam<DepthCase> {};

TEST_P(StandardTable, FillsAllBytesWithZerosAfterTheLastEntry) {
    const DepthCase& c = GetParam();
    const Table table = default_palette(c.bpp);
    // Only the fourth byte is checked here; the colours are left to the other tests.
    for (int i = 0; i < c.entries; ++i) EXPECT_EQ(table[4 * i + 3], 0) << "entry " << i;
    // For Bpp1 this starts at byte 8; for Bpp8 it starts at 1024, the end of the table, so nothing
    // is left to check; with no entries it covers the whole table.
    for (size_t i = 4 * static_cast<size_t>(c.entries); i < table.size(); ++i) {
        // An assertion, not an expectation, so a bad table stops at its first wrong byte instead
        // of printing hundreds of failures.
        ASSERT_EQ(table[i], 0) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, StandardTable, ::testing::ValuesIn(kDepths),
                         pcxflt::test::CaseName{});

TEST(HostDefaultPalette, EightBitGreysRiseEvenlyFromBlackToWhite) {
    const Table table = default_palette(8);
    // Marks that there is no earlier level yet, so entry 216 is not compared with the cube's last
    // colour.
    int previous = -1;
    for (int i = 216; i < 256; ++i) {
        const uint8_t* e = table.data() + 4 * i;
        EXPECT_EQ(e[0], e[1]) << "entry " << i;
        // With both comparisons all three colours are equal, so e[0] alone can stand for the grey
        // level below.
        EXPECT_EQ(e[1], e[2]) << "entry " << i;
        // 40 levels over 255: steps of 6 or 7.
        if (previous >= 0) {
            // There are 39 gaps between the 40 entries, about 6.54 each; a repeated or skipped
            // level falls outside the two bounds.
            EXPECT_GE(e[0] - previous, 6) << "entry " << i;
            EXPECT_LE(e[0] - previous, 7) << "entry " << i;
        }
        previous = e[0];
    }
}

// --- palette objects --------------------------------------------------------

struct CreateCase {
    const char* name;
    int32_t count;
    int32_t kept;  // entries the palette holds
};

// The last two rows ask for more than the 256 entries the source holds, so the count has to be
// limited before anything is copied.
const CreateCase kCreates[] = {
    {"Negative", -5, 0},      {"Zero", 0, 0},     {"Two", 2, 2},
    {"Sixteen", 16, 16},      {"Full", 256, 256}, {"TooMany", 300, 256},
    {"Huge", INT32_MAX, 256},
};

class CreatePalette : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreatePalette, CopiesClampedCount) {
    const CreateCase& c = GetParam();
    std::vector<uint8_t> source(1024);
    // Neighbouring bytes differ and the fourth bytes are not zero, byte 3 being 22, so the test
    // also shows that entries are copied as they are.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);

    HostPalette palette = HostCreatePalette(source.data(), c.count);
    ASSERT_NE(palette, nullptr);
    // Kept aside because source is overwritten next and the comparison still needs the old bytes.
    const std::vector<uint8_t> original = source;
    std::fill(source.begin(), source.end(), uint8_t{0x99});  // the palette holds its own copy

    EXPECT_EQ(HostPaletteCount(palette), c.kept);
    const uint8_t* table = HostPaletteTable(palette);
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < 1024; ++i) {
        // With Two, bytes 0 to 7 come from the source and bytes 8 to 1023 must be zero.
        const uint8_t expected = i < 4 * static_cast<size_t>(c.kept) ? original[i] : 0;
        ASSERT_EQ(table[i], expected) << "byte " << i;
    }
    HostDeletePalette(palette);
}

INSTANTIATE_TEST_SUITE_P(Host, CreatePalette, ::testing::ValuesIn(kCreates),
                         pcxflt::test::CaseName{});

TEST(HostCreatePalette, NullTableOnlyForNoEntries) {
    EXPECT_EQ(HostCreatePalette(nullptr, 2), nullptr);
    // No entries means nothing to read, so null is accepted here and gives a real, empty palette
    // that must be deleted like the others.
    HostPalette empty = HostCreatePalette(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HostPaletteCount(empty), 0);
    HostDeletePalette(empty);
}

TEST(HostPalette, NullHandleReadsAsEmpty) {
    EXPECT_EQ(HostPaletteCount(nullptr), 0);
    EXPECT_EQ(HostPaletteTable(nullptr), nullptr);
    HostDeletePalette(nullptr);
}

// --- memory blocks ----------------------------------------------------------

TEST(HostAlloc, ZeroBytesGivesAUniqueBlock) {
    void* a = HostAlloc(0);
    // Taken while the first block is still held; after a free the same address could come back and
    // the comparison would prove nothing.
    void* b = HostAlloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    HostFree(a);
    HostFree(b);
    HostFree(nullptr);
}

TEST(HostAlloc, BlockHoldsTheSizeAsked) {
    auto* block = static_cast<uint8_t*>(HostAlloc(4100));
    ASSERT_NE(block, nullptr);
    std::fill(block, block + 4100, uint8_t{0xAB});  // under ASan: all 4100 bytes are there
    HostFree(block);
}

}  // namespace
