// Guards libpcxhost's ready save procedures as a third-party host uses
// them: a libpcxhost bitmap saved through the real module at every target
// depth reads back with the colours it had, or with the nearest colours of
// the standard palette when they cannot fit; and HostProbeFile as the body
// of an InfoProc.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "integration/loaded_module.h"
#include "support/pcx_builder.h"
#include "support/temp_dir.h"

namespace pcxflt::test {
namespace {

// Components stand in the order red, green, blue, as 24-bit rows hold them in these tests, while
// palette tables hold blue first. The defaulted equality lets whole vectors of colours be compared
// in one expectation.
struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// std::to_string promotes each component to int, so a failure shows numbers; streaming a uint8_t
// directly would print a character.
std::string Text(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// InfoProc has no context argument: the module's fltInfo waits here.
decltype(&fltInfo) g_moduleInfo = nullptr;

// The fixture's constructor must have set g_moduleInfo before a save calls this. The two trailing
// arguments play no part in the answer.
int32_t InfoProc(const char* name, FileInfo* info, int32_t, int32_t) {
    return HostProbeFile(g_moduleInfo, name, info);
}

// Reads the index of pixel x from a packed row, leftmost pixel in the highest bits. With 2 bits
// and x = 5, bit is 10, so the pixel lies in byte 1 and the shift is 8 - 2 - 2 = 4. At 1, 2 and 4
// bits no pixel straddles two bytes, so one byte is enough.
uint8_t PixelAt(const uint8_t* row, int32_t bits, int32_t x) {
    if (bits == 8) return row[x];
    const int32_t bit = x * bits;
    return static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
}

// The inverse of PixelAt. Below 8 bits it ORs the value in, so the pixel's bits must still be
// zero, and a value of 1 << bits or more would spill into the pixel to the left.
void PutPixel(uint8_t* row, int32_t bits, int32_t x, uint8_t value) {
    if (bits == 8) {
        row[x] = value;
        return;
    }
    const int32_t bit = x * bits;
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | value << (8 - bits - bit % 8));
}

// Each table entry takes four bytes: blue, green, red and one that is ignored. All 256 entries are
// read, so the table must hold 1024 bytes even for a shallow depth.
std::vector<Rgb> TableColours(const uint8_t* table) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[i] = Rgb{table[4 * i + 2], table[4 * i + 1], table[4 * i]};
    return colours;
}

// The result has 256 entries at every depth, so an index can be looked up without a range check;
// Nearest searches only the first 1 << bits of them.
std::vector<Rgb> StandardColours(int32_t bits) {
    uint8_t table[1024];
    HostDefaultPalette(table, bits);
    return TableColours(table);
}

// The reference the procedures must match: a plain search of the whole
// standard palette, least squared distance, lowest index of equals.
Rgb Nearest(Rgb c, int32_t bits) {
    const std::vector<Rgb> standard = StandardColours(bits);
    int best = 0;
    // Larger than any possible distance, which is at most 3 * 255 * 255 = 195075, so entry 0
    // replaces it at once.
    int bestDistance = 1 << 30;
    for (int i = 0; i < (1 << bits); ++i) {
        const int dr = c.r - standard[i].r, dg = c.g - standard[i].g, db = c.b - standard[i].b;
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison is what keeps the lowest index: a later entry at the same distance
        // does not replace the earlier one.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return standard[best];
}

// A libpcxhost bitmap as a host holds one: HostInitBitmap storage and, for
// indexed depths, a palette object (or none: the standard palette).
struct SourceImage {
    // Zeroed at the start, so the destructor hands HostFreeBitmap a defined descriptor even if no
    // Make function has run.
    BitmapDesc bitmap{};
    std::vector<Rgb> colours;  // what each pixel shows, row by row
    // Filled by MakeIndexed only, in the same order as colours; a 24-bit source leaves it empty.
    std::vector<uint8_t> indices;

    SourceImage() = default;
    // Copying is ruled out because the destructor frees the bitmap: two copies of the descriptor
    // would free the same storage twice.
    SourceImage(const SourceImage&) = delete;
    SourceImage& operator=(const SourceImage&) = delete;
    ~SourceImage() { HostFreeBitmap(&bitmap); }
};

using IndexOf = std::function<uint8_t(int32_t x, int32_t y)>;
using ColourOf = std::function<Rgb(int32_t x, int32_t y)>;

// `palette` empty: no palette object, the standard palette of the depth.
void MakeIndexed(SourceImage& image, int32_t width, int32_t height, int32_t bits,
                 const std::vector<Rgb>& palette, const IndexOf& indexOf) {
    HostInitBitmap(&image.bitmap, width, height, bits);
    // The height serves as the sign that the bitmap was set up. A fatal assertion needs a function
    // returning void and leaves only this helper, not the test that called it.
    ASSERT_EQ(image.bitmap.Height, height);
    image.bitmap.XResolution = 300;
    image.bitmap.YResolution = 150;
    std::vector<Rgb> shown = StandardColours(bits);
    if (!palette.empty()) {
        // Entries past the end of a short palette stay zero, so an index beyond it would count as
        // black in shown.
        uint8_t table[1024] = {};
        for (size_t i = 0; i < palette.size(); ++i) {
            table[4 * i] = palette[i].b;
            table[4 * i + 1] = palette[i].g;
            table[4 * i + 2] = palette[i].r;
        }
        image.bitmap.hPalette = HostCreatePalette(table, static_cast<int32_t>(palette.size()));
        image.bitmap.nColors = static_cast<int32_t>(palette.size());
        // The expected colours are read back from the same table the palette object is made from,
        // so both views of an index come from one source.
        shown = TableColours(table);
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.bitmap.pBits + static_cast<size_t>(y) * image.bitmap.BytesPerLine;
        for (int32_t x = 0; x < width; ++x) {
            // The index must be below 1 << bits, since PutPixel does not mask it. The unpacked
            // index and its colour are recorded beside the packed pixel for the later comparison.
            const uint8_t index = indexOf(x, y);
            PutPixel(row, bits, x, index);
            image.indices.push_back(index);
            image.colours.push_back(shown[index]);
        }
    }
}

// Stores red, green, blue per pixel, the reverse of a palette table. It records no indices and
// attaches no palette, and it leaves the resolution for the caller to set.
void MakeTrueColour(SourceImage& image, int32_t width, int32_t height, const ColourOf& colourOf) {
    HostInitBitmap(&image.bitmap, width, height, 24);
    ASSERT_EQ(image.bitmap.Height, height);
    for (int32_t y = 0; y < height; ++y) {
        // The pointer is worked out afresh for each row, because BytesPerLine may be longer than 3
        // * width and running on from the last pixel would then land in the padding.
        uint8_t* px = image.bitmap.pBits + static_cast<size_t>(y) * image.bitmap.BytesPerLine;
        for (int32_t x = 0; x < width; ++x, px += 3) {
            const Rgb c = colourOf(x, y);
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            image.colours.push_back(c);
        }
    }
}

// A page as fltLoad delivers it, with each pixel's colour.
struct LoadedPage {
    int32_t status = 0;
    int32_t bits = 0;
    int32_t width = 0, height = 0, xDpi = 0, yDpi = 0;
    // Empty for a 24-bit page, whose colours CollectRow stores directly. For an indexed page Load
    // turns these into colours once the load has returned.
    std::vector<uint8_t> indices;
    std::vector<Rgb> colours;
};

// Appends one row to the LoadedPage whose address travels in context. The row number is not looked
// at, so pixels are stored in the order of the calls; the comparisons by pixel position rely on
// rows arriving from top to bottom.
int32_t CollectRow(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t, int32_t,
                   uintptr_t) {
    auto* page = reinterpret_cast<LoadedPage*>(context);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
        // The depth is taken from the bitmap the load has set up, not from the 8 that Load put
        // there. Indexed pixels are kept as indices here, and their colours wait for the palette
        // lookup in Load.
        if (bitmap->BitsPerPixel == 24) {
            page->colours.push_back(Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]});
        } else {
            page->indices.push_back(PixelAt(row, bitmap->BitsPerPixel, x));
        }
    }
    return 1;
}

// Runs saves and loads through the real module, with the host library's procedures plugged into
// the request. Each test gets its own fixture, and so its own module object and temporary
// directory.
class HostSaveProcedures : public ::testing::Test {
  protected:
    // Members are constructed before this body runs, so module_.info is ready to be copied. The
    // global is set again for each test, as the module object of the previous one is gone by then.
    HostSaveProcedures() { g_moduleInfo = module_.info; }

    // Returns the module's status unchanged. How the page is placed depends on both flag words:
    // CONVERT_APPEND goes in convertFlags, SAVE_REPLACE and SAVE_INSERT in saveFlags, and page
    // names the position for the latter two.
    int32_t Save(const std::string& path, BitmapDesc& bitmap, int32_t target,
                 uint32_t convertFlags = 0, uint32_t saveFlags = 0, int32_t page = 1) {
        SaveRequest request{};
        request.pszFileName = path.c_str();
        request.pBitmap = &bitmap;
        request.nBitsPerPixel = target;
        request.ConvertOptions.Flags = convertFlags;
        request.SaveFlags = saveFlags;
        request.nPage = page;
        request.InfoProc = InfoProc;
        request.BeginConvertProc = HostBeginConvert;
        request.ConvertRowsProc = HostConvertRows;
        request.EndConvertProc = HostEndConvert;
        return module_.save(&request);
    }

    // Reads one page, counted from 1, and returns everything about it by value, so nothing in the
    // result depends on the bitmap freed at the end. A failed load is reported in status, not
    // asserted, because some tests compare failures.
    LoadedPage Load(const std::string& path, uint32_t pageNumber = 1) {
        LoadedPage page;
        BitmapDesc bitmap{};
        bitmap.BitsPerPixel = 8;  // any supported depth: the load sets it up
        LoadRequest request{};
        request.pszFileName = path.c_str();
        request.pBitmap = &bitmap;
        request.pfnCallback = CollectRow;
        request.pCallbackContext = reinterpret_cast<uintptr_t>(&page);
        request.nPage = pageNumber;
        request.nReadSize = 16384;
        page.status = module_.load(&request);
        page.bits = bitmap.BitsPerPixel;
        page.width = bitmap.Width;
        page.height = bitmap.Height;
        page.xDpi = bitmap.XResolution;
        page.yDpi = bitmap.YResolution;
        // The table is reached through the bitmap's palette handle, so it is turned into colours
        // before HostFreeBitmap. For a 24-bit page indices is empty and the loop adds nothing to
        // the colours already stored.
        if (const uint8_t* table = HostPaletteTable(bitmap.hPalette)) {
            const std::vector<Rgb> palette = TableColours(table);
            for (const uint8_t index : page.indices) page.colours.push_back(palette[index]);
        }
        HostFreeBitmap(&bitmap);
        return page;
    }

    LoadedModule module_;
    TempDir dir_;
};

// ---- Colours at every source and target depth -------------------------------------

enum class Expect { Exact, Nearest };

// One source picture, one target depth and what must come back. sourceBits decides which generator
// is called: colourOf for 24, indexOf otherwise; the other one is null and must not be used.
struct ColourCase {
    const char* name;
    int32_t sourceBits;
    int32_t width, height;
    std::vector<Rgb> palette;  // indexed sources; empty: standard palette
    IndexOf indexOf;           // indexed sources
    ColourOf colourOf;         // 24-bit sources
    int32_t target;
    Expect expect;
    // False only means the indices are not compared. It does not claim that they differ.
    bool keepsIndices;  // the page holds the source's own indices
};

// Casts wrap modulo 256: in Ramp(16, 2), entry 9 has red 9 * 37 + 2 = 335, stored as 79, green 99
// and blue 208. As 37 is odd, the reds of up to 256 entries all differ, so no two entries are the
// same colour.
std::vector<Rgb> Ramp(int count, int seed) {
    std::vector<Rgb> colours;
    for (int i = 0; i < count; ++i) {
        colours.push_back(Rgb{static_cast<uint8_t>(i * 37 + seed), static_cast<uint8_t>(i * 11),
                              static_cast<uint8_t>(255 - i * 5 - seed)});
    }
    return colours;
}

// n distinct colours (n up to 512), repeated across the picture. No
// component of the first few is 1: a two-colour header palette reads
// components of 1 as 255.
ColourOf Cycle(int n) {
    // Multiplying by 5 gives 256 different reds before they repeat, and green then tells i from i
    // + 256: 255 for i = 0, 127 for i = 256. The picture must be large enough to show all n: 15 by
    // 6 reaches 14 + 3 * 5 = 29, enough for 17 colours, and 300 columns cover 257 in the first
    // row.
    return [n](int32_t x, int32_t y) {
        const int i = (x + 3 * y) % n;
        return Rgb{static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i / 2),
                   static_cast<uint8_t>(i * 7)};
    };
}

// Gives indices from 0 to count - 1, shifted by 5 on each row. A small picture may not reach them
// all: 33 by 9 with a count of 256 stops at 32 + 5 * 8 = 72. The count must not exceed 256, or the
// cast would wrap.
IndexOf Every(int count) {
    return [count](int32_t x, int32_t y) { return static_cast<uint8_t>((x + 5 * y) % count); };
}

// Index 0 is white and index 1 black. The case that uses it asks for the same colours back, but
// not for the same indices.
const std::vector<Rgb> kWhiteBlack = {{255, 255, 255}, {0, 0, 0}};

// What makes a case Exact is the number of colours the pixels use, not the size of the palette:
// FourBitTwoUsedToOne has 16 entries but shows two, so it fits 1 bit. The pairs 16 and 17 colours
// at 4 bits, 256 and 257 at 8 bits and 2 and 3 at 1 bit pin down the limit on both sides.
std::vector<ColourCase> ColourCases() {
    // 16 distinct colours spread over 40 indices of an 8-bit palette.
    std::vector<Rgb> repeated;
    // Indices 3, 19 and 35 show the same colour. The 40 indices in use fit into 4 bits only if
    // equal colours are counted once.
    for (int i = 0; i < 40; ++i) repeated.push_back(Ramp(16, 9)[static_cast<size_t>(i % 16)]);
    return {
        {"OneBitToOne", 1, 13, 3, {}, Every(2), nullptr, 1, Expect::Exact, true},
        {"OneBitWhiteOnBlackToOne", 1, 9, 4, kWhiteBlack, Every(2), nullptr, 1, Expect::Exact,
         false},
        {"OneBitToFour", 1, 13, 3, {}, Every(2), nullptr, 4, Expect::Exact, true},
        {"OneBitToEight", 1, 13, 3, {}, Every(2), nullptr, 8, Expect::Exact, true},
        {"OneBitToTrueColour", 1, 13, 3, {}, Every(2), nullptr, 24, Expect::Exact, false},
        {"TwoBitGreysToOne", 2, 11, 4, {}, Every(4), nullptr, 1, Expect::Nearest, false},
        {"TwoBitTwoUsedToOne",
         2,
         11,
         4,
         {},
         [](int32_t x, int32_t) { return x % 2 ? 3 : 2; },
         nullptr,
         1,
         Expect::Exact,
         false},
        {"TwoBitToFour", 2, 11, 4, Ramp(4, 1), Every(4), nullptr, 4, Expect::Exact, true},
        {"FourBitToOne", 4, 7, 5, Ramp(16, 2), Every(16), nullptr, 1, Expect::Nearest, false},
        {"FourBitTwoUsedToOne", 4, 7, 5, Ramp(16, 2),
         [](int32_t x, int32_t y) { return (x + y) % 2 ? 9 : 3; }, nullptr, 1, Expect::Exact,
         false},
        {"FourBitToFour", 4, 7, 5, Ramp(16, 2), Every(16), nullptr, 4, Expect::Exact, true},
        {"FourBitToEight", 4, 7, 5, Ramp(16, 2), Every(16), nullptr, 8, Expect::Exact, true},
        {"EightBitToFour", 8, 33, 9, Ramp(256, 3), Every(256), nullptr, 4, Expect::Nearest, false},
        {"EightBitFewColoursToFour", 8, 33, 9, repeated, Every(40), nullptr, 4, Expect::Exact,
         false},
        {"EightBitLowIndicesToFour", 8, 33, 9, Ramp(256, 3), Every(16), nullptr, 4, Expect::Exact,
         true},
        {"EightBitStandardToEight", 8, 33, 9, {}, Every(256), nullptr, 8, Expect::Exact, true},
        {"EightBitToTrueColour", 8, 33, 9, Ramp(256, 3), Every(256), nullptr, 24, Expect::Exact,
         false},
        {"TrueColourTwoToOne", 24, 15, 6, {}, nullptr, Cycle(2), 1, Expect::Exact, false},
        {"TrueColourThreeToOne", 24, 15, 6, {}, nullptr, Cycle(3), 1, Expect::Nearest, false},
        {"TrueColourSixteenToFour", 24, 15, 6, {}, nullptr, Cycle(16), 4, Expect::Exact, false},
        {"TrueColourSeventeenToFour", 24, 15, 6, {}, nullptr, Cycle(17), 4, Expect::Nearest, false},
        {"TrueColour256ToEight", 24, 300, 3, {}, nullptr, Cycle(256), 8, Expect::Exact, false},
        {"TrueColour257ToEight", 24, 300, 3, {}, nullptr, Cycle(257), 8, Expect::Nearest, false},
        // Every colour of a 32-step grid and its neighbours: the 8-bit
        // search, which works from the palette's shape, against a plain one.
        {"TrueColourGridToEight",
         24,
         256,
         130,
         {},
         nullptr,
         [](int32_t x, int32_t y) {
             // The low 15 bits of i select one of 32 * 32 * 32 = 32768 grid points, five bits per
             // component. The picture has 256 * 130 = 33280 pixels, so the last two rows start the
             // grid again with red raised by 1: x = 33, y = 128 gives i = 32801 and the colour (9,
             // 11, 5).
             const int i = y * 256 + x;
             return Rgb{static_cast<uint8_t>((i % 32) * 8 + i / 32768),
                        static_cast<uint8_t>((i / 32 % 32) * 8 + 3),
                        static_cast<uint8_t>((i / 1024 % 32) * 8 + 5)};
         },
         8,
         Expect::Nearest,
         false},
        {"TrueColourToTrueColour",
         24,
         15,
         6,
         {},
         nullptr,
         [](int32_t x, int32_t y) {
             // Nothing wraps at this size: the last pixel, x = 14 and y = 5, is (238, 200, 70).
             // All 90 pixels differ, so a misplaced pixel or a swapped component shows.
             return Rgb{static_cast<uint8_t>(x * 17), static_cast<uint8_t>(y * 40),
                        static_cast<uint8_t>(x * y)};
         },
         24,
         Expect::Exact,
         false},
    };
}

class SavedColours : public HostSaveProcedures, public ::testing::WithParamInterface<ColourCase> {};

// Builds the source, saves it at the target depth, loads the page and compares pixel by pixel with
// either the source colour or its nearest standard one. The test works from colours, so the save
// may renumber the palette unless keepsIndices is set.
TEST_P(SavedColours, ReadBackAsPromised) {
    const ColourCase& c = GetParam();
    SourceImage image;
    if (c.sourceBits == 24) {
        MakeTrueColour(image, c.width, c.height, c.colourOf);
    } else {
        MakeIndexed(image, c.width, c.height, c.sourceBits, c.palette, c.indexOf);
    }
    // Set here for both kinds of source, as MakeTrueColour sets no resolution. The two values
    // differ so that exchanged axes would be noticed.
    image.bitmap.XResolution = 300;
    image.bitmap.YResolution = 150;
    const std::string path = dir_.file("page.pcx");
    ASSERT_EQ(Save(path, image.bitmap, c.target), STATUS_OK);

    const LoadedPage page = Load(path);
    ASSERT_EQ(page.status, STATUS_OK);
    EXPECT_EQ(page.bits, c.target);
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    EXPECT_EQ(page.xDpi, 300);
    EXPECT_EQ(page.yDpi, 150);
    // Fatal, because the loop below uses one index for both vectors.
    ASSERT_EQ(page.colours.size(), image.colours.size());
    int wrong = 0;
    // Stops after five wrong pixels: the largest case has 33280, and one message for each would
    // bury the cause.
    for (size_t i = 0; i < image.colours.size() && wrong < 5; ++i) {
        // Nearest searches the standard palette of the target depth. A source palette of the
        // picture's own has no say once its colours do not fit.
        const Rgb want =
            c.expect == Expect::Exact ? image.colours[i] : Nearest(image.colours[i], c.target);
        if (page.colours[i] != want) {
            ++wrong;
            ADD_FAILURE() << "pixel " << i << " of " << Text(image.colours[i]) << " reads "
                          << Text(page.colours[i]) << ", not " << Text(want);
        }
    }
    if (c.keepsIndices) {
        EXPECT_EQ(page.indices, image.indices);
    }
}

INSTANTIATE_TEST_SUITE_P(Procedures, SavedColours, ::testing::ValuesIn(ColourCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Few colours become a palette in ascending order: black before white.
TEST_F(HostSaveProcedures, FewColoursArePaletteInAscendingOrder) {
    SourceImage image;
    MakeTrueColour(image, 6, 2, [](int32_t x, int32_t) {
        return x % 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    });
    const std::string path = dir_.file("two.pcx");
    ASSERT_EQ(Save(path, image.bitmap, 8), STATUS_OK);
    const LoadedPage page = Load(path);
    ASSERT_EQ(page.status, STATUS_OK);
    // White is the first pixel of each row yet reads as index 1. Numbering by first appearance
    // would give 0, 1, 0, 1 instead.
    EXPECT_EQ(page.indices, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
}

// A dozen lines: a page added to a DCX file through the ready probe.
TEST_F(HostSaveProcedures, AddsPagesToADcxFile) {
    SourceImage first, second;
    MakeIndexed(first, 20, 10, 4, Ramp(16, 4), Every(16));
    MakeTrueColour(second, 9, 7, Cycle(300));
    const std::string path = dir_.file("book.dcx");
    // Saved without CONVERT_APPEND, this starts the file with page 1; the two saves after it add
    // pages 2 and 3.
    ASSERT_EQ(Save(path, first.bitmap, 4), STATUS_OK);
    ASSERT_EQ(Save(path, second.bitmap, 24, CONVERT_APPEND), STATUS_OK);
    ASSERT_EQ(Save(path, first.bitmap, 8, CONVERT_APPEND), STATUS_OK);

    // Every page is loaded after the last save, so a save that spoiled an earlier page is caught
    // too. Page 3 repeats the first picture at 8 bits instead of 4, and its colours must still be
    // the same.
    const LoadedPage pages[] = {Load(path, 1), Load(path, 2), Load(path, 3)};
    const SourceImage* sources[] = {&first, &second, &first};
    for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(pages[p].status, STATUS_OK) << "page " << p + 1;
        EXPECT_EQ(pages[p].colours, sources[p]->colours) << "page " << p + 1;
    }
}

// ---- Placement into a DCX file whose page 1 the probe refuses ----------------------

// The probe describes page 1; a DCX file whose page 1 is damaged, or of a
// version the module does not read, still lists its other pages, and adding
// or replacing a page must keep every one of them.
struct DamagedCase {
    const char* name;
    uint32_t offset;  // of the damaged byte, in page 1 at 4100
    uint8_t value;
    uint32_t convertFlags;
    uint32_t saveFlags;
    // The append cases pass 1 here and still expect the new page last, so CONVERT_APPEND takes
    // precedence over the page number.
    int32_t page;
    // What each listed page is afterwards: 0 the damaged page 1, 1 and 2 the
    // other two, 3 the new page.
    std::vector<int> listed;
};

class DamagedPageOne : public HostSaveProcedures,
                       public ::testing::WithParamInterface<DamagedCase> {};

// Writes three good pages, damages one byte of the first and then places a fourth picture. The
// other pages must keep their data, their order and their colours, although the probe can no
// longer describe the file.
TEST_P(DamagedPageOne, EveryOtherPageIsKeptAndLoads) {
    const DamagedCase& c = GetParam();
    SourceImage first, second, third, added;
    MakeIndexed(first, 12, 5, 8, Ramp(256, 1), Every(256));
    MakeIndexed(second, 30, 4, 8, Ramp(256, 7), Every(200));
    MakeTrueColour(third, 9, 6, Cycle(40));
    MakeIndexed(added, 17, 3, 4, Ramp(16, 5), Every(16));
    const std::string path = dir_.file("book.dcx");
    ASSERT_EQ(Save(path, first.bitmap, 8, CONVERT_APPEND), STATUS_OK);
    ASSERT_EQ(Save(path, second.bitmap, 8, CONVERT_APPEND), STATUS_OK);
    ASSERT_EQ(Save(path, third.bitmap, 24, CONVERT_APPEND), STATUS_OK);
    Bytes bytes = read_file(path);
    // The cases give their offsets as absolute positions in the file, so they hit the intended
    // byte only if page 1 starts here.
    ASSERT_EQ(DcxList(bytes).front(), 4100u);
    bytes[c.offset] = c.value;
    write_file(path, bytes);
    FileInfo probed{};
    // Checks the premise of the test: if the probe still accepted page 1, the save below would
    // take the ordinary path and the test would show nothing.
    ASSERT_EQ(InfoProc(path.c_str(), &probed, 0, 0), STATUS_NOT_PCX);
    // Taken before the save as the reference for entries marked 0. Its status is not required to
    // be a success or a failure, only to be the same afterwards.
    const LoadedPage damaged = Load(path, 1);

    ASSERT_EQ(Save(path, added.bitmap, 4, c.convertFlags, c.saveFlags, c.page), STATUS_OK);

    const Bytes after = read_file(path);
    // Holds for replacing as well: the new page goes after the old data, and the replaced page's
    // bytes stay where they were. It must be fatal, since the comparison below reads as many bytes
    // from after as bytes has.
    ASSERT_GT(after.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin() + 4100, bytes.end(), after.begin() + 4100))
        << "page data moved or changed";
    ASSERT_EQ(DcxList(after).size(), c.listed.size());
    // The damaged page has no entry here, so a listed value v stands for sources[v - 1]. For {3,
    // 0, 1, 2} page 1 is the added picture, page 2 the damaged one, and pages 3 and 4 are second
    // and third.
    const SourceImage* sources[] = {&second, &third, &added};
    for (size_t p = 0; p < c.listed.size(); ++p) {
        const LoadedPage page = Load(path, static_cast<uint32_t>(p + 1));
        if (c.listed[p] == 0) {
            // Still listed, and read as before.
            EXPECT_EQ(page.status, damaged.status) << "page " << p + 1;
            EXPECT_EQ(page.colours, damaged.colours) << "page " << p + 1;
            continue;
        }
        ASSERT_EQ(page.status, STATUS_OK) << "page " << p + 1;
        EXPECT_EQ(page.colours, sources[c.listed[p] - 1]->colours) << "page " << p + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placement, DamagedPageOne,
    ::testing::Values(
        DamagedCase{"ZeroManufacturerAppend", 4100, 0, CONVERT_APPEND, 0, 1, {0, 1, 2, 3}},
        DamagedCase{"ZeroManufacturerReplaced", 4100, 0, 0, SAVE_REPLACE, 1, {3, 1, 2}},
        DamagedCase{"ZeroManufacturerInsertFirst", 4100, 0, 0, SAVE_INSERT, 1, {3, 0, 1, 2}},
        DamagedCase{"VersionSixAppend", 4101, 6, CONVERT_APPEND, 0, 1, {0, 1, 2, 3}},
        DamagedCase{"VersionSixReplaced", 4101, 6, 0, SAVE_REPLACE, 1, {3, 1, 2}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- A DCX file that ends near 2 GiB ------------------------------------------------

Bytes ReadPrefix(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    // A file shorter than count gives just the bytes that were read. Reading a prefix spares the
    // test from loading a file of almost 2 GiB into memory.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Offsets are 32-bit: a page that could end past 2^31 - 1 is refused before
// anything is written, and one that fits is listed and reads back.
TEST_F(HostSaveProcedures, PageNearTwoGiBIsPlacedOnlyWhenItFits) {
    SourceImage first, small, larger;
    MakeIndexed(first, 8, 2, 1, {}, Every(2));
    MakeIndexed(small, 8, 1, 1, {}, Every(2));   // at most 128 + 4 bytes
    MakeIndexed(larger, 8, 2, 8, {}, Every(7));  // at most 128 + 2 * 16 + 769 bytes
    const std::string path = dir_.file("large.dcx");
    ASSERT_EQ(Save(path, first.bitmap, 1, CONVERT_APPEND), STATUS_OK);
    // Leaves 500 bytes below the limit. The small page needs at most 132 and fits; the larger one
    // may need 128 + 32 + 769 = 929 and must be refused.
    constexpr uintmax_t kNearEnd = 0x7FFFFFFFu - 500;
    std::error_code error;
    // The error code overload reports failure without throwing, so a file system that cannot hold
    // such a file leads to a skip and not to a failed test.
    std::filesystem::resize_file(path, kNearEnd, error);  // sparse: no disk taken
    if (error) GTEST_SKIP() << "no 2 GiB file here: " << error.message();
    // A copy of the directory and the start of page 1. After the refused save it must be
    // unchanged, as must the file size.
    const Bytes directory = ReadPrefix(path, 4100 + 200);

    EXPECT_EQ(Save(path, larger.bitmap, 8, CONVERT_APPEND), ERR_FILE_SEEK);
    EXPECT_EQ(std::filesystem::file_size(path), kNearEnd);
    EXPECT_EQ(ReadPrefix(path, 4100 + 200), directory);

    ASSERT_EQ(Save(path, small.bitmap, 1, CONVERT_APPEND), STATUS_OK);
    // The new page starts exactly at the old end of the file, and the entry of page 1 is
    // untouched.
    EXPECT_EQ(DcxList(ReadPrefix(path, 4100)),
              (std::vector<uint32_t>{4100, static_cast<uint32_t>(kNearEnd)}));
    const LoadedPage page = Load(path, 2);
    ASSERT_EQ(page.status, STATUS_OK);
    EXPECT_EQ(page.colours, small.colours);
    std::filesystem::remove(path, error);
}

// ---- Refusals ---------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    int32_t sourceBits;
    int32_t height;
    // Added to BytesPerLine after the storage has been set up, so a descriptor can claim rows too
    // short for its pixels.
    int32_t bytesPerLineChange;
    int32_t target;
    int32_t status;
};

class RefusedConversion : public HostSaveProcedures,
                          public ::testing::WithParamInterface<RefusalCase> {};

// Checks each refusal twice: through the module, which must pass the procedure's status on and
// create no file, and by calling HostBeginConvert directly.
TEST_P(RefusedConversion, SaysWhyAndLeavesNoFile) {
    const RefusalCase& c = GetParam();
    BitmapDesc bitmap{};
    HostInitBitmap(&bitmap, 10, c.height, c.sourceBits);
    bitmap.BytesPerLine += c.bytesPerLineChange;
    const std::string path = dir_.file("refused.pcx");

    EXPECT_EQ(Save(path, bitmap, c.target), c.status);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the save touched the file";

    // The outputs start out non-null on purpose: the null checks after the call then prove that
    // the refusal cleared them.
    BitmapDesc* working = &bitmap;
    uint8_t* rowBuffer = bitmap.pBits;
    PaletteRecord* palette = nullptr;
    EXPECT_EQ(HostBeginConvert(&bitmap, &working, c.target, nullptr, &rowBuffer, 1, 0, 0, &palette),
              c.status);
    EXPECT_EQ(working, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    // Ending a conversion that never began must still succeed, so a host can call it on every
    // path.
    EXPECT_EQ(HostEndConvert(&bitmap, &working, nullptr, &rowBuffer, &palette), 1);
    HostFreeBitmap(&bitmap);
}

// In the last case 10 pixels of 24 bits need 30 bytes; the padded row of 32, less 4, has only 28.
INSTANTIATE_TEST_SUITE_P(
    Procedures, RefusedConversion,
    ::testing::Values(RefusalCase{"TargetTwoBits", 8, 4, 0, 2, ERR_BITS_PER_PIXEL},
                      RefusalCase{"SourceSixteenBits", 16, 4, 0, 8, ERR_BITS_PER_PIXEL},
                      RefusalCase{"SourceThirtyTwoBits", 32, 4, 0, 24, ERR_BITS_PER_PIXEL},
                      RefusalCase{"NoRows", 8, 0, 0, 8, ERR_FILE_FORMAT},
                      RefusalCase{"RowsShorterThanPixels", 24, 4, -4, 24, ERR_FILE_FORMAT}),
    [](const auto& param) { return std::string(param.param.name); });

// The save complements rows of white-on-black pages in the buffer; the next
// row must still come out whole, with defined bytes after its pixels.
TEST_F(HostSaveProcedures, EveryRowRefillsTheWholeBuffer) {
    SourceImage image;
    MakeIndexed(image, 5, 3, 8, Ramp(256, 0), Every(256));
    BitmapDesc* working = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    ASSERT_EQ(HostBeginConvert(&image.bitmap, &working, 8, nullptr, &rowBuffer, 1, 0, 0, &palette),
              1);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->BytesPerLine, 8);
    for (int32_t row = 0; row < 3; ++row) {
        // Stands in for a save that has altered the buffer. Any byte the next call fails to write
        // stays 0xFF and is caught below, in the pixels or in the 3 bytes of padding after them.
        std::fill(rowBuffer, rowBuffer + working->BytesPerLine, 0xFF);
        ASSERT_EQ(HostConvertRows(&image.bitmap, working, rowBuffer, row, 1, 0, 0, 0, palette), 1);
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(rowBuffer[x], image.indices[5 * row + x]);
        for (int32_t x = 5; x < working->BytesPerLine; ++x) EXPECT_EQ(rowBuffer[x], 0) << x;
    }
    // Rows 3 and -1 lie just outside the valid range of 0 to 2, one on each side.
    EXPECT_EQ(HostConvertRows(&image.bitmap, working, rowBuffer, 3, 1, 0, 0, 0, palette),
              ERR_FILE_FORMAT);
    EXPECT_EQ(HostConvertRows(&image.bitmap, working, rowBuffer, -1, 1, 0, 0, 0, palette),
              ERR_FILE_FORMAT);
    EXPECT_EQ(HostEndConvert(&image.bitmap, &working, nullptr, &rowBuffer, &palette), 1);
    EXPECT_EQ(working, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
}

// ---- HostProbeFile ----------------------------------------------------------------

size_t OpenDescriptors() {
    // The count includes the directory's own dot entries and the descriptor opendir uses, so only
    // the difference between two calls means anything. Without /proc both calls give 0.
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

struct ProbeCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Bytes (*file)();  // null: no file
    bool withName;
    int32_t status;
    int32_t width;  // when the status is STATUS_OK
};

class ProbeFile : public HostSaveProcedures, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeFile, AnswersAsTheModuleDoesAndClosesTheFile) {
    const ProbeCase& c = GetParam();
    const std::string path = dir_.file("probed");
    if (c.file != nullptr) write_file(path, c.file());
    const size_t before = OpenDescriptors();
    FileInfo info{};
    // No real width is -1, so the value shows later whether anything wrote to the structure.
    info.Width = -1;
    EXPECT_EQ(HostProbeFile(module_.info, c.withName ? path.c_str() : nullptr, &info), c.status);
    EXPECT_EQ(OpenDescriptors(), before);
    if (c.status == STATUS_OK) {
        EXPECT_EQ(info.Format, FILE_PCX);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.PageNumber, 1);
    } else if (c.status != STATUS_NOT_PCX) {
        EXPECT_EQ(info.Width, -1) << "FileInfo written without a probe";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ProbeFile,
    ::testing::Values(ProbeCase{"PlainPcx", [] { return PcxBuilder().Size(21, 2).Build(); }, true,
                                STATUS_OK, 21},
                      ProbeCase{"DcxDescribesPageOne",
                                [] {
                                    // The two pages have different widths, 7 and 9, so the
                                    // expected 7 shows that page 1 is the one described.
                                    return DcxBuilder()
                                        .Page(PcxBuilder().Size(7, 2).Build())
                                        .Page(PcxBuilder().Size(9, 2).Build())
                                        .Build();
                                },
                                true, STATUS_OK, 7},
                      ProbeCase{"NotPcx", [] { return Bytes(300, 'x'); }, true, STATUS_NOT_PCX, 0},
                      ProbeCase{"Missing", nullptr, true, ERR_FILE_OPEN, 0},
                      ProbeCase{"NoName", nullptr, false, ERR_NO_FILE_NAME, 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pcxflt::test
