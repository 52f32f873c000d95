/*
 * Builds the malformed files in memory and sets beside each one the results the module has to give
 * for it. Small pages with non-zero content are spoiled in one place, such as a header field, the
 * run-length data, the trailing palette or a DCX offset. MalformedFiles ties these functions to
 * the statuses, row counts and zero ranges that the tests compare against. The functions take no
 * input and keep no state, so repeated builds give equal bytes. A changed size or offset in a
 * function can therefore call for a change in its table row.
 */
#include "malformed/malformed_files.h"

#include "pcxflt/filter.h"

namespace pcxflt::test {
namespace {

// Plane lines with content (no line is all zero), so that a zero check
// means the load really left those bytes alone.
std::vector<Bytes> Lines(size_t count, size_t length, uint8_t seed) {
    std::vector<Bytes> lines;
    for (size_t n = 0; n < count; ++n) {
        Bytes line(length);
        for (size_t i = 0; i < length; ++i) {
            line[i] = static_cast<uint8_t>(1 + (seed + 7 * n + 3 * i) % 250);
        }
        lines.push_back(line);
    }
    return lines;
}

Bytes Rgb768() {
    Bytes rgb(768);
    // Entry k starts at 15k + 3 modulo 256. As 15 is odd, the 256 entries have different reds, and
    // green and blue follow 5 and 10 higher, so no entry is grey. Entry 0 is 3, 8, 13. That keeps
    // this palette distinct from the grey ramp some rows expect.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 5 + 3);
    return rgb;
}

// A consistent 8-bit page with one byte per pixel, so the line length equals the width. Cases that
// need another line length or window set it again later in the chain.
PcxBuilder Page8(int16_t width, int16_t height) {
    return PcxBuilder().BitsPerPixel(8).NPlanes(1).Size(width, height).BytesPerLine(width);
}

// The well-formed page the DCX cases are filled with: 16 pixels of 1 bit are exactly 2 bytes a
// line.
Bytes OneBitPage() {
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(1)
        .Size(16, 2)
        .BytesPerLine(2)
        .Rows(Lines(2, 2, 1))
        .Build();
}

Bytes EightBitPage() {
    return Page8(8, 2).Rows(Lines(2, 8, 2)).TrailingPalette(Rgb768()).Build();
}

// ---- Sizes ----------------------------------------------------------------------

Bytes BytesPerLineBelowWidth() {
    return Page8(100, 3).BytesPerLine(4).Rows(Lines(3, 4, 3)).TrailingPalette(Rgb768()).Build();
}
// Two rows of three planes need six plane lines. Each plane holds 2 of the 50 pixels, which makes
// 2 * 3 = 6 bytes of RGB, and the rest of the row must be zero.
Bytes BytesPerLineBelowWidthPlanes() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(3)
        .Size(50, 2)
        .BytesPerLine(2)
        .Rows(Lines(6, 2, 4))
        .Build();
}
Bytes BytesPerLineZero() {
    // Data takes these bytes as they are. They run from 6 to 27, below 0xC0, so a PCX decoder sees
    // literals and not run counts. With no bytes per line, none of them may reach a row.
    return Page8(4, 2).BytesPerLine(0).Data(Lines(1, 8, 5)[0]).TrailingPalette(Rgb768()).Build();
}
// With a single plane the load is expected to succeed and give two zero rows. The same length with
// four planes, in the next function, must be refused with ERR_FILE_FORMAT.
Bytes BytesPerLineNegative() {
    return PcxBuilder()
        .BitsPerPixel(4)
        .NPlanes(1)
        .Size(8, 2)
        .BytesPerLine(-2)
        .Data(Lines(1, 8, 6)[0])
        .Build();
}
Bytes BytesPerLineNegativePlanes() {
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(4)
        .Size(8, 2)
        .BytesPerLine(-2)
        .Data(Lines(1, 8, 7)[0])
        .Build();
}
// 32767 is the largest positive value of the signed 16-bit field. The rows show only 16 pixels, so
// nearly all of each decoded line has to be skipped.
Bytes BytesPerLineMax() {
    return Page8(16, 2)
        .BytesPerLine(32767)
        .Rows(Lines(2, 32767, 8))
        .TrailingPalette(Rgb768())
        .Build();
}
// The window runs from x 10 to x 0, which makes the width 0 - 10 + 1 = -9. The load is expected to
// succeed with no rows.
Bytes WidthNegative() {
    return Page8(4, 2).Window(10, 0, 0, 1).Rows(Lines(2, 4, 9)).TrailingPalette(Rgb768()).Build();
}
// Here y runs from 5 to 0, a height of 0 - 5 + 1 = -4, again with success and no rows expected.
Bytes HeightNegative() {
    return Page8(4, 2).Window(0, 5, 3, 0).Rows(Lines(2, 4, 10)).TrailingPalette(Rgb768()).Build();
}
// Each side is 32767 + 32768 + 1 = 65536 pixels. Their product is 2 to the power 32, which wraps
// to 0 in 32-bit arithmetic and would then slip under a pixel limit.
Bytes DimensionsHuge() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(3)
        .Window(-32768, -32768, 32767, 32767)
        .BytesPerLine(2)
        .Rows(Lines(3, 2, 11))
        .Build();
}

// ---- Planes and depths ------------------------------------------------------------

Bytes PlanesZero() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(0)
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows(Lines(2, 4, 12))
        .Build();
}
// The plane count is a signed byte, so 0xFF is -1 and the depth comes out as -8.
Bytes PlanesNegative() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(0xFF)
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows(Lines(2, 4, 13))
        .Build();
}
// The probe sees only a plausible product, so the load has to refuse the page by itself.
Bytes PlanesAndBitsNegative() {
    // (-1) x (-1) is a depth of 1, which the probe accepts.
    return PcxBuilder()
        .BitsPerPixel(0xFF)
        .NPlanes(0xFF)
        .Size(8, 2)
        .BytesPerLine(2)
        .Rows(Lines(2, 2, 14))
        .Build();
}
Bytes PlanesTwoOf8Bits() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(2)
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows(Lines(4, 4, 15))
        .Build();
}
// Two planes of 4 bits multiply to the ordinary depth of 8, so the probe accepts the page, while
// the load must refuse this layout.
Bytes PlanesTwoOf4Bits() {
    return PcxBuilder()
        .BitsPerPixel(4)
        .NPlanes(2)
        .Size(8, 2)
        .BytesPerLine(4)
        .Rows(Lines(4, 4, 16))
        .Build();
}
// A depth of 5 is refused by the probe but not by the load. Row content has to stop at byte 6,
// which is three planes of 2 bytes, although the file stores five planes.
Bytes PlanesFiveOf1Bit() {
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(5)
        .Size(16, 2)
        .BytesPerLine(2)
        .Rows(Lines(10, 2, 17))
        .Build();
}
Bytes PlanesThreeOf2Bits() {
    return PcxBuilder()
        .BitsPerPixel(2)
        .NPlanes(3)
        .Size(8, 2)
        .BytesPerLine(2)
        .Rows(Lines(6, 2, 18))
        .Build();
}
// The load takes RGB from the first three planes. The fourth still has its line in the data for
// each row, so two rows need eight lines.
Bytes PlanesFourOf8Bits() {
    return PcxBuilder()
        .BitsPerPixel(8)
        .NPlanes(4)
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows(Lines(8, 4, 19))
        .Build();
}
// 127 is the largest plane count a signed byte can hold. One row therefore takes 127 plane lines.
Bytes PlanesMany() {
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(127)
        .Size(8, 1)
        .BytesPerLine(2)
        .Rows(Lines(127, 2, 20))
        .Build();
}
// The table expects success with two rows of zeros, so neither the buffer size nor the lack of
// data is a reason to refuse.
Bytes PlanesManyLinesMax() {
    // 127 plane lines of 32767 bytes: two 4 MiB buffers, and no data at all.
    return PcxBuilder().BitsPerPixel(8).NPlanes(127).Size(4, 2).BytesPerLine(32767).Build();
}
// As a signed byte 0x80 is -128. The probe refuses that depth, yet the load is expected to give
// two rows that are zero from byte 4 on.
Bytes BitsNegative() {
    return PcxBuilder()
        .BitsPerPixel(0x80)
        .NPlanes(1)
        .Size(4, 2)
        .BytesPerLine(4)
        .Rows(Lines(2, 4, 21))
        .Build();
}

// ---- Header and data cut short ----------------------------------------------------

Bytes HeaderTruncated() {
    Bytes page = EightBitPage();
    // Sixty of the 128 header bytes remain. The cut falls before the plane count at byte 65, so a
    // reader that skips the length check would use bytes the file never gave it.
    page.resize(60);
    return page;
}
Bytes EmptyFile() {
    return {};
}
Bytes ManufacturerNotPcx() {
    return PcxBuilder()
        .Manufacturer(0x0B)
        .BitsPerPixel(1)
        .Size(8, 2)
        .BytesPerLine(2)
        .Rows(Lines(2, 2, 22))
        .Build();
}
// Probe and load differ on purpose in the table: the probe answers STATUS_NOT_PCX, while the load
// delivers both rows.
Bytes VersionAbove5() {
    return PcxBuilder()
        .Version(6)
        .BitsPerPixel(1)
        .Size(8, 2)
        .BytesPerLine(2)
        .Rows(Lines(2, 2, 23))
        .Build();
}
// The header announces three rows and nothing follows it. The load must succeed and fill all three
// with zeros.
Bytes DataMissing() {
    return PcxBuilder().BitsPerPixel(1).NPlanes(1).Size(16, 3).BytesPerLine(2).Build();
}
// 0xC5 asks for 0xC5 & 0x3F = 5 copies of a byte that never comes. Row 0 must keep its content,
// and rows 1 and 2 must be zero.
Bytes RunCutAtEndOfData() {
    // Row 0 whole, then a count byte with no byte to repeat.
    return PcxBuilder()
        .BitsPerPixel(4)
        .NPlanes(1)
        .Size(8, 3)
        .BytesPerLine(4)
        .Rows(Lines(1, 4, 24))
        .Data({0xC5})
        .Build();
}
Bytes ZeroLengthRuns() {
    Bytes runs;
    // The low six bits of 0xC0 are 0, so each pair repeats 0x55 zero times. The decoder has to get
    // through 10000 bytes that produce no output, and no 0x55 may show up in the row.
    for (int i = 0; i < 5000; ++i) runs.insert(runs.end(), {0xC0, 0x55});
    return PcxBuilder().BitsPerPixel(1).NPlanes(1).Size(8, 1).BytesPerLine(2).Data(runs).Build();
}
// 0xFF is a run of 63 bytes, while two rows of 2 bytes take only 4. The other 59 must not be
// written past the image.
Bytes RunLongerThanImage() {
    return PcxBuilder()
        .BitsPerPixel(1)
        .NPlanes(1)
        .Size(8, 2)
        .BytesPerLine(2)
        .Data({0xFF, 0xAA})
        .Build();
}

// ---- The trailing palette -----------------------------------------------------------

Bytes PaletteBeforeFileStart() {
    // 769 bytes before the end of a short 8-bit file is before its start.
    return Page8(4, 2).Rows(Lines(2, 4, 25)).Build();
}
// With only the 128-byte header, the marker would lie at 128 - 769 = -641, so the load must answer
// ERR_FILE_SEEK.
Bytes PaletteBeforeFileStartNoData() {
    return Page8(4, 2).Build();
}
Bytes PaletteOverlapsHeader() {
    // 800 bytes: the marker 769 bytes before the end is header byte 31, the
    // last byte of the header palette; the 768 bytes after it are the rest
    // of the header, the rows and the padding.
    Bytes file = Page8(8, 2).HeaderByte(31, 0x0C).Rows(Lines(2, 8, 26)).Build();
    // The exact length matters: 800 - 769 = 31 is where the 0x0C was set, and the palette offset
    // 32 in the table follows from it.
    file.resize(800, 0x33);
    return file;
}
Bytes PaletteMarkerMissing() {
    Bytes rgb = Rgb768();
    // All 768 colour bytes are in their usual place, but the byte before them is 0x0B and not the
    // 0x0C marker. The load must ignore them and use the grey ramp.
    return Page8(8, 2).Rows(Lines(2, 8, 27)).Data({0x0B}).Data(rgb).Build();
}

// ---- DCX directories ------------------------------------------------------------------

Bytes DcxEntryPastEnd() {
    return DcxBuilder().Page(OneBitPage()).Entries({4100, 0x00100000}).Build();
}
// Offset 4 is the place of the entry itself. Its bytes 04 00 00 00 do not start with 0x0A, so no
// page is recognised there.
Bytes DcxEntryIntoDirectory() {
    return DcxBuilder().Page(OneBitPage()).Entries({4}).Build();
}
// Entry 1 sends the reader to byte 8, where entry 2 is stored. The first two bytes pass as
// manufacturer and version 5, but the bits per pixel are 0, so the refusal is ERR_FILE_FORMAT
// instead of STATUS_NOT_PCX.
Bytes DcxPageMadeOfDirectory() {
    // Entry 2's bytes, 0A 05 00 00, read as the start of a page header.
    return DcxBuilder().Page(OneBitPage()).Entries({8, 0x0000050A}).Build();
}
// The page's bytes are in the file but no entry lists them, so even page 1 does not exist.
Bytes DcxEmptyList() {
    return DcxBuilder().Page(OneBitPage()).Entries({}).Build();
}
Bytes DcxMagicOnly() {
    return {0xB1, 0x68, 0xDE, 0x3A};
}
Bytes DcxCutInsideDirectory() {
    Bytes file = DcxBuilder().Page(OneBitPage()).Entries({4100, 10000}).Build();
    // Ten bytes hold the 4-byte magic, the whole of entry 1 and half of entry 2. Entry 1 still
    // says 4100, which is now past the end.
    file.resize(10);
    return file;
}
// The area is 4 + 1024 * 4 = 4100 bytes, so a reader looking for the closing 0 must stop at the
// count. The table checks page 1023: it loads, but its deletion gives ERR_PAGE_RANGE.
Bytes DcxFullWithoutTerminator() {
    // 1024 entries fill the 4100-byte area: entry 1024 is not a 0.
    return DcxBuilder().Page(OneBitPage()).Entries(std::vector<uint32_t>(1024, 4100)).Build();
}
Bytes DcxEntryInsidePage() {
    // Page 1 is listed 5 bytes into page 2's header.
    DcxBuilder dcx;
    dcx.Page(OneBitPage()).Page(OneBitPage());
    // The offsets are taken once both pages are in the builder, and the entries are then derived
    // from them instead of being fixed numbers.
    const std::vector<uint32_t> at = dcx.PageOffsets();
    return dcx.Entries({at[1] + 5, at[0]}).Build();
}
Bytes DcxPageEndsInsidePalette() {
    // Page 2 is listed 100 bytes before page 1's end, inside its palette.
    const Bytes page = EightBitPage();
    DcxBuilder dcx;
    dcx.Page(page).Page(OneBitPage());
    const std::vector<uint32_t> at = dcx.PageOffsets();
    // Page 1 now counts as ending 100 bytes early, so 769 bytes before that end there is no marker
    // and the grey ramp is expected.
    return dcx.Entries({at[0], at[1] - 100}).Build();
}
// Page 2 follows directly on page 1's header. The table asks for two rows of page 1 but leaves
// their content unchecked.
Bytes DcxPageWithoutData() {
    const Bytes bare = PcxBuilder().BitsPerPixel(1).NPlanes(1).Size(16, 2).BytesPerLine(2).Build();
    return DcxBuilder().Page(bare).Page(OneBitPage()).Build();
}

// Stands for "not checked" in the two zero columns. The palette column has its own constant,
// kNoPaletteCheck.
constexpr int32_t kAny = -1;

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Rows are filled by position and most columns are plain int32_t, so two swapped
// values would still compile. Names must be unique and use only letters, digits and underscores,
// because they become test names as well as file names.
const std::vector<MalformedFile>& MalformedFiles() {
    constexpr int32_t OK = STATUS_OK;
    constexpr int32_t NOT_PCX = STATUS_NOT_PCX;
    constexpr int32_t FORMAT = ERR_FILE_FORMAT;
    constexpr int32_t SEEK = ERR_FILE_SEEK;
    constexpr int32_t MEMORY = ERR_NO_MEMORY;
    constexpr int32_t SINGLE = ERR_NOT_MULTIPAGE;
    constexpr int32_t RANGE = ERR_PAGE_RANGE;
    // name, build, page, info, load, rows, zero from byte, zero from row, palette, delete
    static const std::vector<MalformedFile> files = {
        {"bytes_per_line_below_width", BytesPerLineBelowWidth, 1, OK, OK, 3, 4, kAny,
         kTrailingPalette, SINGLE},
        {"bytes_per_line_below_width_planes", BytesPerLineBelowWidthPlanes, 1, OK, OK, 2, 6, kAny,
         kNoPaletteCheck, SINGLE},
        {"bytes_per_line_zero", BytesPerLineZero, 1, OK, OK, 2, 0, kAny, kTrailingPalette, SINGLE},
        {"bytes_per_line_negative", BytesPerLineNegative, 1, OK, OK, 2, 0, kAny, kNoPaletteCheck,
         SINGLE},
        {"bytes_per_line_negative_planes", BytesPerLineNegativePlanes, 1, OK, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"bytes_per_line_max", BytesPerLineMax, 1, OK, OK, 2, kAny, kAny, kTrailingPalette, SINGLE},
        {"width_negative", WidthNegative, 1, OK, OK, 0, kAny, kAny, kTrailingPalette, SINGLE},
        {"height_negative", HeightNegative, 1, OK, OK, 0, kAny, kAny, kTrailingPalette, SINGLE},
        // Over the host's pixel limit: no bitmap, so no load.
        {"dimensions_huge", DimensionsHuge, 1, OK, MEMORY, 0, kAny, kAny, kNoPaletteCheck, SINGLE},
        {"planes_zero", PlanesZero, 1, FORMAT, FORMAT, 0, kAny, kAny, kNoPaletteCheck, SINGLE},
        {"planes_negative", PlanesNegative, 1, FORMAT, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"planes_and_bits_negative", PlanesAndBitsNegative, 1, OK, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"planes_two_of_8_bits", PlanesTwoOf8Bits, 1, FORMAT, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"planes_two_of_4_bits", PlanesTwoOf4Bits, 1, OK, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"planes_five_of_1_bit", PlanesFiveOf1Bit, 1, FORMAT, OK, 2, 6, kAny, kNoPaletteCheck,
         SINGLE},
        {"planes_three_of_2_bits", PlanesThreeOf2Bits, 1, FORMAT, OK, 2, 6, kAny, kNoPaletteCheck,
         SINGLE},
        {"planes_four_of_8_bits", PlanesFourOf8Bits, 1, FORMAT, OK, 2, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"planes_many", PlanesMany, 1, FORMAT, OK, 1, 6, kAny, kNoPaletteCheck, SINGLE},
        {"planes_many_lines_max", PlanesManyLinesMax, 1, FORMAT, OK, 2, 0, kAny, kNoPaletteCheck,
         SINGLE},
        {"bits_negative", BitsNegative, 1, FORMAT, OK, 2, 4, kAny, kNoPaletteCheck, SINGLE},
        {"header_truncated", HeaderTruncated, 1, NOT_PCX, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"empty_file", EmptyFile, 1, NOT_PCX, FORMAT, 0, kAny, kAny, kNoPaletteCheck, SINGLE},
        {"manufacturer_not_pcx", ManufacturerNotPcx, 1, NOT_PCX, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"version_above_5", VersionAbove5, 1, NOT_PCX, OK, 2, kAny, kAny, kNoPaletteCheck, SINGLE},
        {"data_missing", DataMissing, 1, OK, OK, 3, 0, kAny, kNoPaletteCheck, SINGLE},
        {"run_cut_at_end_of_data", RunCutAtEndOfData, 1, OK, OK, 3, kAny, 1, kNoPaletteCheck,
         SINGLE},
        {"zero_length_runs", ZeroLengthRuns, 1, OK, OK, 1, 0, kAny, kNoPaletteCheck, SINGLE},
        {"run_longer_than_image", RunLongerThanImage, 1, OK, OK, 2, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"palette_before_file_start", PaletteBeforeFileStart, 1, OK, SEEK, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"palette_before_file_start_no_data", PaletteBeforeFileStartNoData, 1, OK, SEEK, 0, kAny,
         kAny, kNoPaletteCheck, SINGLE},
        {"palette_overlaps_header", PaletteOverlapsHeader, 1, OK, OK, 2, kAny, kAny, 32, SINGLE},
        {"palette_marker_missing", PaletteMarkerMissing, 1, OK, OK, 2, kAny, kAny, kGreyRamp,
         SINGLE},
        {"dcx_entry_past_end", DcxEntryPastEnd, 2, NOT_PCX, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         OK},
        {"dcx_entry_into_directory", DcxEntryIntoDirectory, 1, NOT_PCX, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, SINGLE},
        {"dcx_page_made_of_directory", DcxPageMadeOfDirectory, 1, FORMAT, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, OK},
        {"dcx_empty_list", DcxEmptyList, 1, NOT_PCX, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"dcx_magic_only", DcxMagicOnly, 1, NOT_PCX, FORMAT, 0, kAny, kAny, kNoPaletteCheck,
         SINGLE},
        {"dcx_cut_inside_directory", DcxCutInsideDirectory, 1, NOT_PCX, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, OK},
        {"dcx_full_without_terminator", DcxFullWithoutTerminator, 1023, OK, OK, 2, kAny, kAny,
         kNoPaletteCheck, RANGE},
        {"dcx_entry_inside_page", DcxEntryInsidePage, 1, NOT_PCX, FORMAT, 0, kAny, kAny,
         kNoPaletteCheck, OK},
        {"dcx_page_ends_inside_palette", DcxPageEndsInsidePalette, 1, OK, OK, 2, kAny, kAny,
         kGreyRamp, OK},
        {"dcx_page_without_data", DcxPageWithoutData, 1, OK, OK, 2, kAny, kAny, kNoPaletteCheck,
         OK},
    };
    return files;
}

const char* MalformedExtension(const Bytes& bytes) {
    // The size is tested first, so shorter files, down to the empty one, are never indexed and get
    // ".pcx". The four bytes of dcx_magic_only are enough for ".dcx".
    const bool dcx = bytes.size() >= 4 && bytes[0] == 0xB1 && bytes[1] == 0x68 &&
                     bytes[2] == 0xDE && bytes[3] == 0x3A;
    return dcx ? ".dcx" : ".pcx";
}

}  // namespace pcxflt::test
