// Guards what a saved page holds: decoded again, every plane line gives back the host's pixels
// and the palette the host gave, at 1, 4, 8 and 24 bits over many widths and one large image;
// a white-on-black two-colour page keeps every pixel's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/limits.h"
#include "format/pcx_header.h"
#include "pcxflt/filter.h"
#include "support/case_name.h"
#include "support/row_collector.h"
#include "support/scripted_conversion.h"
#include "support/status_check.h"
#include "support/test_host.h"

namespace pcxflt::test {
namespace {

using Bytes = std::vector<uint8_t>;
// Used for both the save and the load, so the second reads what the first wrote to the test host.
constexpr char kName[] = "out.pcx";

// A saved single page, read back by a plain reader of the format: each
// plane line must decode by itself, with no run crossing its end.
struct ReadBack {
    format::PcxHeader header;
    std::vector<Bytes> lines;  // height * NPlanes plane lines of BytesPerLine bytes
    Bytes rest;                // bytes after the code of the last line
};

// Walks the file once: header, then height * NPlanes lines, then whatever is left. Damaged input
// is reported as a test failure but still yields lines of the stated length, so callers can index
// them once they have checked the line count.
ReadBack Decode(const Bytes& file) {
    ReadBack out;
    if (file.size() < format::kHeaderSize) {
        ADD_FAILURE() << "file of " << file.size() << " bytes has no header";
        return out;
    }
    out.header = format::parse_header(format::HeaderBytes(file.data(), format::kHeaderSize));
    // A negative BytesPerLine becomes 0 here; converted directly to size_t it would be a huge
    // length.
    const size_t bpl = static_cast<size_t>(std::max<int>(out.header.BytesPerLine, 0));
    const int lineCount = std::max(out.header.height(), 0) * out.header.NPlanes;
    size_t at = format::kHeaderSize;
    for (int i = 0; i < lineCount; ++i) {
        Bytes line;
        // Ends when the line is full or the file runs out. A new line starts with an empty buffer,
        // so nothing decoded carries over from the line before.
        while (line.size() < bpl && at < file.size()) {
            const uint8_t b = file[at++];
            // A byte with both top bits set is a run count in its low six bits, and the next byte
            // is the value: C5 10 means five times 0x10. Other bytes stand for themselves. A
            // single pixel byte of 0xC7 must therefore be stored as C1 C7.
            if ((b & 0xC0) != 0xC0) {
                line.push_back(b);
            } else if (at < file.size()) {
                line.insert(line.end(), b & 0x3F, file[at++]);
            }
        }
        // A run that crosses the line's end makes the line too long, and a file that stops early
        // makes it too short; both show here.
        EXPECT_EQ(line.size(), bpl) << "line " << i << " does not end where it should";
        line.resize(bpl);
        out.lines.push_back(std::move(line));
    }
    out.rest.assign(file.begin() + static_cast<ptrdiff_t>(std::min(at, file.size())), file.end());
    return out;
}

// A saved page loaded back through the module's own fltLoad.
struct Loaded {
    int32_t status = 0;
    BitmapDesc bitmap{};
    std::vector<Bytes> rows;
    Bytes colours;  // the palette handed to the host: blue, green, red, 0 per entry
};

// Loads the first page with rows gathered by a collector, then copies rows and palette into the
// result. The colours stay empty when the host knows no palette for the handle the load left in
// the bitmap, so callers must check before indexing them.
Loaded LoadBack(const TestHost& host, int32_t bits) {
    Loaded out;
    out.bitmap.BitsPerPixel = bits;
    LoadRequest request{};
    request.pszFileName = kName;
    request.pBitmap = &out.bitmap;
    request.nPage = 1;
    request.nReadSize = 1000;  // several refills for the larger pages
    RowCollector collector;
    // Must come before fltLoad, because it connects the request to the collector that receives the
    // rows.
    collector.Attach(request);
    out.status = fltLoad(&request);
    for (const RowCollector::Row& row : collector.Rows()) out.rows.push_back(row.bytes);
    if (const TestPalette* palette = host.PaletteOf(out.bitmap.hPalette))
        out.colours = palette->table;
    return out;
}

// Pixel x of a row: packed from the most significant bit at 1, 4 and 8
// bits; a byte triple at 24.
uint32_t Pixel(const Bytes& row, int32_t x, int32_t bits) {
    const auto at = static_cast<size_t>(x);
    // The first byte of the triple ends up lowest, so bytes 1, 2, 3 give 0x030201. Both sides of a
    // comparison use the same order, so it does not matter which colour comes first.
    if (bits == 24) return row[3 * at] | row[3 * at + 1] << 8 | row[3 * at + 2] << 16;
    const size_t bit = at * static_cast<size_t>(bits);
    // The shift brings the pixel down to the lowest bits. Pixel 3 at 4 bits starts at bit 12,
    // which is byte 1 with shift 8 - 4 - 4 = 0, the low half. Pixel 2 starts at bit 8 and gets
    // shift 4, the high half.
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

// Rows at `bits` with runs and bytes of every value, 0xC0 and above included.
std::vector<Bytes> Picture(int32_t width, int32_t height, int32_t bits, uint32_t seed) {
    // Rounded up to whole bytes: 17 pixels at 1 bit need 3. Unused bits in the last byte get
    // random values too.
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    std::mt19937 random(seed);
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (size_t x = 0; x < rowBytes; ++x) {
            // About two bytes in three repeat the one before, which produces runs of varied length
            // between single bytes. The first byte has no predecessor and is always drawn.
            const bool repeat = x > 0 && random() % 3 != 0;
            row[x] = repeat ? row[x - 1] : static_cast<uint8_t>(random());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Random colours without the component value 1, which a loader of
// two-colour pages reads as 255 (an old way of writing white).
void FillPalette(ScriptedConversion& image, uint32_t seed) {
    std::mt19937 random(seed);
    auto component = [&random] {
        const auto v = static_cast<uint8_t>(random());
        return v == 1 ? uint8_t{2} : v;
    };
    for (int i = 0; i < 256; ++i) {
        // Separate declarators are drawn from left to right. Calls placed directly in the argument
        // list would run in an unspecified order, and the same seed could give different palettes.
        const uint8_t red = component(), green = component(), blue = component();
        image.PaletteEntry(i, red, green, blue);
    }
}

// RGB of the record's first `count` entries.
Bytes RecordRgb(const PaletteRecord& record, int count) {
    Bytes rgb;
    for (int i = 0; i < count; ++i) {
        // Entries store blue, green, red, so indexes 2, 1, 0 give the order used in the file.
        rgb.insert(rgb.end(), {record.Entries[i][2], record.Entries[i][1], record.Entries[i][0]});
    }
    return rgb;
}

// ---- Round trips --------------------------------------------------------------------------------

struct TripCase {
    std::string name;
    int32_t bits;
    int32_t width;
    int32_t height;
};

class SaveRoundTrip : public ::testing::TestWithParam<TripCase> {};

// Saves a generated picture and reads the file with Decode, which shares no decoding loop with the
// module. An error that saving and loading both made in the same way would still be noticed here.
TEST_P(SaveRoundTrip, DecodesToSavedPixelsAndPalette) {
    const TripCase& c = GetParam();
    // Derived from the case, so a failure repeats with the same data: 8 bits at width 17 gives
    // seed 8017. No two cases in the table share a seed.
    const auto seed = static_cast<uint32_t>(c.bits * 1000 + c.width);
    TestHost host;
    const std::vector<Bytes> rows = Picture(c.width, c.height, c.bits, seed);
    ScriptedConversion image(c.width, c.bits, rows);
    FillPalette(image, seed);
    SaveRequest request{};
    request.pszFileName = kName;
    image.Attach(request);

    ASSERT_STATUS(fltSave(&request), STATUS_OK);
    ASSERT_TRUE(host.AllReleased());

    const ReadBack page = Decode(host.File(kName));
    const int planes = c.bits == 24 ? 3 : 1;
    ASSERT_EQ(page.header.width(), c.width);
    ASSERT_EQ(page.header.height(), c.height);
    ASSERT_EQ(page.header.depth(), c.bits);
    ASSERT_EQ(page.header.NPlanes, planes);
    // Fixes the number of lines before the loop below indexes them; these checks assert so that a
    // wrong count ends the test first.
    ASSERT_EQ(page.lines.size(), rows.size() * static_cast<size_t>(planes));

    for (size_t y = 0; y < rows.size(); ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        if (c.bits == 24) {
            // Byte p of each pixel went to plane p.
            Bytes merged;
            for (int32_t x = 0; x < c.width; ++x) {
                for (int p = 0; p < 3; ++p) merged.push_back(page.lines[3 * y + p][x]);
            }
            ASSERT_EQ(merged, rows[y]);
        } else {
            const Bytes& line = page.lines[y];
            // Compares just the row's own bytes, because a plane line is padded to an even length:
            // a row of 5 bytes sits in a line of 6.
            ASSERT_EQ(Bytes(line.begin(), line.begin() + static_cast<ptrdiff_t>(rows[y].size())),
                      rows[y]);
        }
    }

    const Bytes colorMap(page.header.ColorMap, page.header.ColorMap + format::kColorMapSize);
    Bytes expectedMap(format::kColorMapSize, 0);
    // At 8 and 24 bits the expected map stays zero. Two entries are expected at 1 bit and sixteen
    // at 4 bits, in record order, since the random palettes here do not start with exact white and
    // black.
    if (c.bits == 1 || c.bits == 4) {
        const Bytes rgb = RecordRgb(image.Palette(), c.bits == 1 ? 2 : 16);
        std::copy(rgb.begin(), rgb.end(), expectedMap.begin());
    }
    EXPECT_EQ(colorMap, expectedMap);
    if (c.bits == 8) {
        Bytes trailing = {format::kTrailingPaletteMarker};
        const Bytes rgb = RecordRgb(image.Palette(), 256);
        trailing.insert(trailing.end(), rgb.begin(), rgb.end());
        // Whole equality demands the marker and 768 colour bytes, and also that nothing follows
        // them.
        EXPECT_EQ(page.rest, trailing);
    } else {
        EXPECT_TRUE(page.rest.empty()) << page.rest.size() << " bytes after the last line";
    }
}

// Uses the same seed and picture as the test above, but sends the file through fltLoad. Together
// they separate an error in saving from one in loading.
TEST_P(SaveRoundTrip, LoadsBackThroughModuleWithSamePixelsAndPalette) {
    const TripCase& c = GetParam();
    const auto seed = static_cast<uint32_t>(c.bits * 1000 + c.width);
    TestHost host;
    const std::vector<Bytes> rows = Picture(c.width, c.height, c.bits, seed);
    ScriptedConversion image(c.width, c.bits, rows);
    FillPalette(image, seed);
    SaveRequest request{};
    request.pszFileName = kName;
    image.Attach(request);
    ASSERT_STATUS(fltSave(&request), STATUS_OK);

    const Loaded loaded = LoadBack(host, c.bits);
    ASSERT_STATUS(loaded.status, STATUS_OK);
    ASSERT_EQ(loaded.bitmap.Width, c.width);
    ASSERT_EQ(loaded.bitmap.BitsPerPixel, c.bits);
    ASSERT_EQ(loaded.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            // Compared pixel by pixel, because unused bits and padding behind the last pixel need
            // not survive a load.
            ASSERT_EQ(Pixel(loaded.rows[y], x, c.bits), Pixel(rows[y], x, c.bits))
                << "pixel " << x << " of row " << y;
        }
    }
    // The table has 2, 16 or 256 entries at 1, 4 and 8 bits. A 24-bit page has none, so the loop
    // below does not run.
    const int colours = c.bits == 24 ? 0 : 1 << c.bits;
    ASSERT_EQ(loaded.bitmap.nColors, colours);
    for (int i = 0; i < colours; ++i) {
        const uint8_t* entry = image.Palette().Entries[i];
        // Colours keep the host's blue, green, red order, and the fourth byte must be 0 whatever
        // the record held there.
        const Bytes expected = {entry[0], entry[1], entry[2], 0};
        ASSERT_EQ(Bytes(loaded.colours.begin() + 4 * i, loaded.colours.begin() + 4 * i + 4),
                  expected)
            << "palette entry " << i;
    }
    EXPECT_TRUE(host.AllReleased());
}

std::vector<TripCase> TripCases() {
    std::vector<TripCase> cases;
    for (int32_t bits : {1, 4, 8, 24}) {
        // Widths 1 to 17 pass the byte boundaries at 8 and 16 pixels for 1-bit rows and switch
        // between odd and even row lengths at 8 and 24 bits.
        for (int32_t width = 1; width <= 17; ++width) {
            cases.push_back(
                {"Bits" + std::to_string(bits) + "Width" + std::to_string(width), bits, width, 5});
        }
    }
    // The large widths all leave an odd number of bytes per plane, so their lines need padding:
    // 4099 pixels at 1 bit take 513 bytes, stored as 514.
    cases.push_back({"Bits1Large", 1, 4099, 300});
    cases.push_back({"Bits4Large", 4, 2501, 200});
    cases.push_back({"Bits8Large", 8, 1999, 300});
    cases.push_back({"Bits24Large", 24, 1501, 200});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Save, SaveRoundTrip, ::testing::ValuesIn(TripCases()), CaseName());

// ---- The invert mark --------------------------------------------------------------------------

// Index of pixel x in a 1-bit line: bit 7 of byte 0 is pixel 0.
int Bit(const Bytes& line, int32_t x) {
    // Pixel 9 is in byte 1 at shift 7 - 1 = 6.
    return (line[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
}

struct InvertCase {
    const char* name;
    std::array<uint8_t, 3> colour0;
    std::array<uint8_t, 3> colour1;
    bool swapped;
};

class TwoColourPage : public ::testing::TestWithParam<InvertCase> {};

// Looks at colours instead of raw bits, because a swap changes palette and pixels together and
// either change alone would show the wrong picture.
TEST_P(TwoColourPage, EachPixelKeepsItsColour) {
    const InvertCase& c = GetParam();
    // Thirteen pixels leave three bits of the second byte unused; the loops stop before them.
    const int32_t width = 13;
    TestHost host;
    const std::vector<Bytes> rows = {{0xF0, 0x0F}, {0x81, 0x7E}, {0x00, 0xFF}};
    ScriptedConversion image(width, 1, rows);
    image.PaletteEntry(0, c.colour0[0], c.colour0[1], c.colour0[2]);
    image.PaletteEntry(1, c.colour1[0], c.colour1[1], c.colour1[2]);
    SaveRequest request{};
    request.pszFileName = kName;
    image.Attach(request);

    ASSERT_STATUS(fltSave(&request), STATUS_OK);

    const ReadBack page = Decode(host.File(kName));
    ASSERT_EQ(page.lines.size(), rows.size());
    const uint8_t* map = page.header.ColorMap;
    const Bytes hostColours[2] = {Bytes(c.colour0.begin(), c.colour0.end()),
                                  Bytes(c.colour1.begin(), c.colour1.end())};
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int saved = Bit(page.lines[y], x);
            // Follows the saved index through the file's map and the host's index through its own
            // colours. In the swapped case a host pixel 0 is white, is saved as 1, and map entry 1
            // is white again.
            EXPECT_EQ(Bytes(map + 3 * saved, map + 3 * saved + 3), hostColours[Bit(rows[y], x)])
                << "pixel " << x << " of row " << y;
            // Each index must be flipped exactly when a swap is expected, so exchanged colours
            // with untouched pixels cannot pass.
            EXPECT_EQ(saved != Bit(rows[y], x), c.swapped) << "pixel " << x << " of row " << y;
        }
    }
    const Bytes blackWhite = {0, 0, 0, 255, 255, 255};
    if (c.swapped) {
        EXPECT_EQ(Bytes(map, map + 6), blackWhite);
    }

    // And as the module's own load shows it to a host.
    const Loaded loaded = LoadBack(host, 1);
    ASSERT_STATUS(loaded.status, STATUS_OK);
    ASSERT_EQ(loaded.rows.size(), rows.size());
    // Two entries of four bytes, which bounds the indexing below: index 1 starts at byte 4.
    ASSERT_EQ(loaded.colours.size(), 8u);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const auto* colour = &loaded.colours[4 * Pixel(loaded.rows[y], x, 1)];
            // The loaded entry is blue first, so it is turned round before comparing it with the
            // red-first case colours.
            EXPECT_EQ((Bytes{colour[2], colour[1], colour[0]}), hostColours[Bit(rows[y], x)])
                << "loaded pixel " << x << " of row " << y;
        }
    }
}

// The near-black case uses blue 2 instead of 1, because a loader of two-colour pages would read 1
// as 255 and the loaded colour would differ.
const InvertCase kInvertCases[] = {
    {"WhiteOnBlackIsSwappedAndInverted", {255, 255, 255}, {0, 0, 0}, true},
    {"BlackOnWhiteIsKept", {0, 0, 0}, {255, 255, 255}, false},
    {"NearlyBlackIsKept", {255, 255, 255}, {0, 0, 2}, false},
};
INSTANTIATE_TEST_SUITE_P(Save, TwoColourPage, ::testing::ValuesIn(kInvertCases), CaseName());

}  // namespace
}  // namespace pcxflt::test
