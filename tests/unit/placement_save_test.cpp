// Guards multi-page files made through the whole save: after every append,
// insert, replace and deletion each listed page loads back through fltLoad
// with the pixels saved into it, and placement's failures end the save
// with placement's status and the save's clean-up in its order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "placement_files.h"
#include "support/case_name.h"
#include "support/row_collector.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"

namespace pcxflt::test {
namespace {

using ::testing::ElementsAre;

struct Image {
    int32_t bits;
    int32_t width;  // a multiple of 8, so that every row ends on a byte
    int32_t height;
    uint32_t seed;
};

size_t RowBytes(const Image& image) {
    return static_cast<size_t>(image.width) * static_cast<size_t>(image.bits) / 8;
}

std::vector<Bytes> Rows(const Image& image) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < image.height; ++y) {
        Bytes row = Noise(RowBytes(image), image.seed * 100 + static_cast<uint32_t>(y));
        // Runs as well as literals, so that the code has both.
        for (size_t x = 0; x + 1 < row.size(); x += 3) row[x + 1] = row[x];
        rows.push_back(row);
    }
    return rows;
}

// Palette entry i of an image, red, green, blue: different for every seed,
// so that a page shown in another page's colours shows.
std::array<uint8_t, 3> PaletteColour(const Image& image, int i) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
            static_cast<uint8_t>(i * 3 + static_cast<int>(image.seed) * 37)};
}

// The colour table the load hands the host for an 8-bit image: blue, green,
// red, 0 per entry.
Bytes ColourTable(const Image& image) {
    Bytes table;
    for (int i = 0; i < 256; ++i) {
        const std::array<uint8_t, 3> rgb = PaletteColour(image, i);
        table.insert(table.end(), {rgb[2], rgb[1], rgb[0], 0});
    }
    return table;
}

// One fltSave with the scripted conversion and the content-probing InfoProc.
int32_t Save(const Image& image, uint32_t saveFlags, int32_t page, uint32_t convertFlags = 0) {
    ScriptedConversion conversion(image.width, image.bits, Rows(image));
    for (int i = 0; i < 256; ++i) {
        const std::array<uint8_t, 3> rgb = PaletteColour(image, i);
        conversion.PaletteEntry(i, rgb[0], rgb[1], rgb[2]);
    }
    ScriptedInfo info;
    SaveRequest request = PlacementRequest(saveFlags, page, convertFlags);
    conversion.Attach(request);
    info.Attach(request);
    const int32_t status = fltSave(&request);
    EXPECT_EQ(conversion.EndCalls(), 1);
    return status;
}

// The rows of page `page`, each cut to the image's row bytes.
std::vector<Bytes> Load(uint32_t page, const Image& image) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    LoadRequest request{};
    request.pszFileName = kPlacedFile;
    request.pBitmap = &bitmap;
    request.nPage = page;
    request.nReadSize = 1000;
    RowCollector rows;
    rows.Attach(request);
    EXPECT_STATUS(fltLoad(&request), STATUS_OK) << "page " << page;
    EXPECT_EQ(bitmap.BitsPerPixel, image.bits) << "page " << page;
    if (image.bits == 8) {
        const TestPalette* palette = TestHost::Current()->PaletteOf(bitmap.hPalette);
        EXPECT_EQ(palette ? palette->table : Bytes{}, ColourTable(image))
            << "page " << page << " in other colours";
    }
    std::vector<Bytes> got;
    for (const RowCollector::Row& row : rows.Rows()) {
        got.emplace_back(row.bytes.begin(),
                         row.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(row.bytes.size(), RowBytes(image))));
    }
    HostFreeBitmap(&bitmap);
    return got;
}

const Image kImages[] = {
    {8, 16, 5, 1}, {1, 24, 7, 2}, {4, 16, 3, 3}, {24, 8, 4, 4}, {8, 32, 6, 5}, {24, 16, 2, 6},
};

// `pages` lists, page by page, which of `images` each listed page must
// hold: its rows, and its colours at 8 bits.
void ExpectPages(const std::vector<int>& pages, std::span<const Image> images = kImages) {
    const Bytes file = TestHost::Current()->File(kPlacedFile);
    ASSERT_EQ(DcxList(file).size(), pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const Image& image = images[static_cast<size_t>(pages[p])];
        EXPECT_EQ(Load(static_cast<uint32_t>(p + 1), image), Rows(image));
    }
}

TEST(PlacementSave, EveryListedPageLoadsBackAfterEachChange) {
    TestHost host;
    ASSERT_STATUS(Save(kImages[0], 0, 1), STATUS_OK);  // a plain PCX file
    EXPECT_EQ(Load(1, kImages[0]), Rows(kImages[0]));

    ASSERT_STATUS(Save(kImages[1], 0, 1, CONVERT_APPEND), STATUS_OK);  // becomes a DCX file
    ExpectPages({0, 1});
    ASSERT_STATUS(Save(kImages[2], SAVE_INSERT, 1), STATUS_OK);
    ExpectPages({2, 0, 1});
    ASSERT_STATUS(Save(kImages[3], SAVE_REPLACE, 2), STATUS_OK);
    ExpectPages({2, 3, 1});
    ASSERT_STATUS(Save(kImages[4], SAVE_INSERT, 9), STATUS_OK);  // past the end: appended
    ExpectPages({2, 3, 1, 4});
    ASSERT_STATUS(Save(kImages[5], SAVE_REPLACE | SAVE_INSERT, 4), STATUS_OK);
    ExpectPages({2, 3, 1, 5});

    DeleteRequest deletion{kPlacedFile, 1};
    ASSERT_STATUS(fltDeletePage(&deletion), STATUS_OK);
    ExpectPages({3, 1, 5});
    deletion.nPage = DELETE_LAST_PAGE;
    ASSERT_STATUS(fltDeletePage(&deletion), STATUS_OK);
    ExpectPages({3, 1});

    ASSERT_STATUS(Save(kImages[0], 0, 3), STATUS_OK);  // page 3 of two: appended
    ExpectPages({3, 1, 0});
    EXPECT_TRUE(host.AllReleased());
}

TEST(PlacementSave, PageThreeToMissingFileIsPageOne) {
    TestHost host;
    ASSERT_STATUS(Save(kImages[3], 0, 3), STATUS_OK);
    const Bytes file = host.File(kPlacedFile);
    EXPECT_THAT(DcxList(file), ElementsAre(4100u));
    ExpectPages({3});
    EXPECT_TRUE(host.AllReleased());
}

// ---- Books of 8-bit pages: each page keeps its own palette -------------------

// Edits leave the replaced or deleted page's bytes in the file, unlisted,
// so a listed page can run up to an offset behind them.
struct BookEdit {
    enum class Kind { Delete, Replace } kind;
    uint32_t page;
    int image;  // the new page's image (Replace)
};

struct BookCase {
    const char* name;
    std::vector<BookEdit> edits;
    std::vector<int> pages;  // the images the listed pages hold afterwards
};

// Three 8-bit pages of different sizes and palettes, and two more to put in.
const Image kBookImages[] = {
    {8, 16, 5, 11}, {8, 24, 4, 12}, {8, 16, 6, 13}, {8, 32, 3, 14}, {8, 8, 2, 15},
};

class Book : public ::testing::TestWithParam<BookCase> {};

TEST_P(Book, EveryListedPageLoadsWithItsOwnColours) {
    TestHost host;
    ASSERT_STATUS(Save(kBookImages[0], 0, 1), STATUS_OK);
    ASSERT_STATUS(Save(kBookImages[1], 0, 2), STATUS_OK);
    ASSERT_STATUS(Save(kBookImages[2], 0, 3), STATUS_OK);
    ExpectPages({0, 1, 2}, kBookImages);
    for (const BookEdit& edit : GetParam().edits) {
        if (edit.kind == BookEdit::Kind::Delete) {
            DeleteRequest deletion{kPlacedFile, edit.page};
            ASSERT_STATUS(fltDeletePage(&deletion), STATUS_OK);
        } else {
            ASSERT_STATUS(
                Save(kBookImages[edit.image], SAVE_REPLACE, static_cast<int32_t>(edit.page)),
                STATUS_OK);
        }
    }
    ExpectPages(GetParam().pages, kBookImages);
    EXPECT_TRUE(host.AllReleased());
}

using Kind = BookEdit::Kind;
const BookCase kBookCases[] = {
    // Page 1 now runs over page 2's bytes up to page 3.
    {"delete_page_2", {{Kind::Delete, 2, 0}}, {0, 2}},
    {"replace_page_1", {{Kind::Replace, 1, 3}}, {3, 1, 2}},
    // Page 2 now runs over the old page 3 up to the new one.
    {"replace_last_page", {{Kind::Replace, 3, 3}}, {0, 1, 3}},
    {"all_three_in_turn",
     {{Kind::Replace, 3, 3}, {Kind::Delete, 2, 0}, {Kind::Replace, 1, 4}},
     {4, 3}},
};
INSTANTIATE_TEST_SUITE_P(PlacementSave, Book, ::testing::ValuesIn(kBookCases), CaseName());

// ---- Placement's failures through the save ------------------------------

// Placement frees its blocks; then the save closes the file, ends the
// conversion and frees its code buffer (#1).
TEST(PlacementSave, FullDirectoryEndsSaveWithCleanUpInOrder) {
    TestHost host;
    DcxBuilder builder;
    const Bytes small = PcxPage(130, 7);
    for (int i = 0; i < 1023; ++i) builder.Page(small);
    const Bytes before = builder.Build();
    host.SetFile(kPlacedFile, before);

    EXPECT_STATUS(Save(kImages[0], 0, 1, CONVERT_APPEND), ERR_FILE_WRITE);

    EXPECT_THAT(
        host.LogText({HostCall::Free, HostCall::Close, HostCall::EndConvertProc}),
        ElementsAre("HostFree(#2)", "HostClose(3)", "EndConvertProc(flags=0x4)", "HostFree(#1)"));
    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), before));
    EXPECT_TRUE(host.AllReleased());
}

TEST(PlacementSave, MoveFailureEndsSaveWithCleanUpInOrder) {
    TestHost host;
    const Bytes before = PcxPage(10000, 8);
    host.SetFile(kPlacedFile, before);
    host.FailRead(2);  // the first piece of the move

    EXPECT_STATUS(Save(kImages[0], 0, 2), ERR_FILE_READ);

    // #2 the directory block, #3 the copy buffer.
    EXPECT_THAT(host.LogText({HostCall::Free, HostCall::Close, HostCall::EndConvertProc}),
                ElementsAre("HostFree(#3)", "HostFree(#2)", "HostClose(3)",
                            "EndConvertProc(flags=0x0)", "HostFree(#1)"));
    // Extended, nothing moved yet, no page written.
    EXPECT_EQ(MovedFrom(before, host.File(kPlacedFile), 0, 4100), 10000);
    EXPECT_TRUE(host.AllReleased());
}

TEST(PlacementSave, NoInfoProcOpensNothing) {
    TestHost host;
    const Bytes before = DcxBuilder().Page(PcxPage(500, 9)).Build();
    host.SetFile(kPlacedFile, before);
    ScriptedConversion conversion(16, 8, Rows(kImages[0]));
    SaveRequest request = PlacementRequest(0, 2);
    conversion.Attach(request);

    EXPECT_STATUS(fltSave(&request), ERR_FILE_CREATE);

    EXPECT_TRUE(host.CallsOf(HostCall::Open).empty());
    EXPECT_EQ(conversion.EndCalls(), 1);
    EXPECT_TRUE(SameBytes(host.File(kPlacedFile), before));
    EXPECT_TRUE(host.AllReleased());
}

// The directory is written before the page: a save that fails in its rows
// leaves the new page listed, with its data ending early.
TEST(PlacementSave, FailedRowLeavesPageListedAndShort) {
    TestHost host;
    const Bytes before = DcxBuilder().Page(PcxPage(500, 9)).Build();
    host.SetFile(kPlacedFile, before);
    ScriptedConversion conversion(16, 8, Rows(kImages[0]));
    conversion.FailRowsAt(2, 0);
    ScriptedInfo info;
    SaveRequest request = PlacementRequest(0, 2);
    conversion.Attach(request);
    info.Attach(request);

    EXPECT_STATUS(fltSave(&request), 0);

    const Bytes after = host.File(kPlacedFile);
    EXPECT_THAT(DcxList(after), ElementsAre(4100u, 4600u));
    EXPECT_TRUE(RangeEquals(after, 4100, before, 4100, 500));
    EXPECT_GT(after.size(), 4600u + 128u);  // header and two rows
    EXPECT_TRUE(host.AllReleased());
}

}  // namespace
}  // namespace pcxflt::test
