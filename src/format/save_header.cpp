#include "format/save_header.h"

#include <cstring>
#include <limits>

#include "common/checked.h"
#include "common/color_table.h"
#include "pcxflt/layout.h"

namespace pcxflt::format {
namespace {

constexpr uint8_t kVersionWritten = 5;
constexpr uint8_t kEncodingRle = 1;
constexpr uint16_t kPaletteInfoWritten = 1;
constexpr uint32_t kHeaderPaletteEntries = 16;
// Grey ramp steps: 16 levels from 0x00 to 0xFF.
constexpr uint8_t kGreyStep = 0x11;
constexpr int32_t kFieldMax = std::numeric_limits<int16_t>::max();

// Record entries are blue, green, red, unused.
constexpr uint32_t kRecordBlue = 0;
constexpr uint32_t kRecordGreen = 1;
constexpr uint32_t kRecordRed = 2;
constexpr uint32_t kRecordEntrySize = 4;

bool two_colour_rule(const SavePage& page) {
    return page.workingBits == 1 || page.targetBits == 1;
}

bool grey_ramp_rule(const SavePage& page) {
    return page.targetBits == 4 && page.workingBits == 8;
}

// Copies `count` record entries into RGB triples.
void copy_rgb(PaletteEntries palette, uint32_t count, uint8_t* rgb) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = palette.data() + kRecordEntrySize * i;
        rgb[3 * i + 0] = entry[kRecordRed];
        rgb[3 * i + 1] = entry[kRecordGreen];
        rgb[3 * i + 2] = entry[kRecordBlue];
    }
}

// The low 16 bits of `value - 1`, the inclusive edge of a size; wraps
// instead of overflowing for any value.
int16_t low16_edge(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) - 1u));
}

int16_t low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

bool is_rgb(const uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
    return rgb[0] == r && rgb[1] == g && rgb[2] == b;
}

// The header palette; returns the invert mark.
bool fill_color_map(const SavePage& page, PaletteEntries palette, uint8_t* map) {
    std::memset(map, 0, kColorMapSize);
    if (two_colour_rule(page)) {
        copy_rgb(palette, 2, map);
        // White on black is stored as black on white with every bit of the
        // rows flipped: readers that ignore a two-colour header palette and
        // take index 0 as black then show the right picture, and readers
        // that use the palette see the same colours.
        if (is_rgb(map, 0xFF, 0xFF, 0xFF) && is_rgb(map + 3, 0, 0, 0)) {
            std::memset(map, 0x00, 3);
            std::memset(map + 3, 0xFF, 3);
            return true;
        }
        return false;
    }
    if (grey_ramp_rule(page)) {
        // The host's 8-bit palette cannot be told in 16 entries; a grey
        // ramp keeps the picture readable.
        for (uint32_t i = 0; i < kHeaderPaletteEntries; ++i) {
            std::memset(map + 3 * i, static_cast<int>(kGreyStep * i), 3);
        }
        return false;
    }
    if (page.targetBits == 4) copy_rgb(palette, kHeaderPaletteEntries, map);
    return false;
}

}  // namespace

uint64_t row_data_bytes(int32_t targetBits, int32_t width) {
    if (width <= 0 || targetBits <= 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(targetBits);
    return (bits + 7) / 8;
}

uint64_t max_page_bytes(int32_t targetBits, int32_t width, int32_t rows) {
    const uint64_t planes = targetBits == 24 ? 3 : 1;
    const uint64_t line = pcxflt_plane_line_length(width, targetBits);
    const uint64_t palette = targetBits == 8 ? 1 + kTrailingPaletteSize : 0;
    const auto perRow = common::checked_mul<uint64_t>(planes * 2, line);
    const auto coded =
        perRow ? common::checked_mul<uint64_t>(*perRow, rows > 0 ? rows : 0) : perRow;
    // Too large to count is too large to save.
    if (!coded) return UINT64_MAX;
    return kHeaderSize + palette + *coded;
}

bool fits_header(const SavePage& page) {
    if (page.width < 1 || page.height < 0) return false;
    // XMax and YMax are the inclusive edges, one below width and height.
    if (page.width - 1 > kFieldMax || page.height - 1 > kFieldMax) return false;
    return pcxflt_plane_line_length(page.width, page.targetBits) <=
           static_cast<uint32_t>(kFieldMax);
}

bool reads_palette(const SavePage& page) {
    if (two_colour_rule(page)) return true;
    if (page.targetBits == 4) return !grey_ramp_rule(page);
    return page.targetBits == 8;
}

SaveHeader build_save_header(const SavePage& page, PaletteEntries palette) {
    const bool trueColor = page.targetBits == 24;
    SaveHeader out;
    PcxHeader& h = out.header;
    h.Manufacturer = kManufacturerPcx;
    h.Version = kVersionWritten;
    h.Encoding = kEncodingRle;
    // 24 bits are three planes of 8 bits each.
    h.BitsPerPixel = static_cast<int8_t>(trueColor ? 8 : page.targetBits);
    h.XMin = 0;
    h.YMin = 0;
    // The 16-bit fields take the low 16 bits of their values.
    h.XMax = low16_edge(page.width);
    h.YMax = low16_edge(page.height);
    h.HDpi = low16(page.xResolution);
    h.VDpi = low16(page.yResolution);
    out.invert = fill_color_map(page, palette, h.ColorMap);
    h.Reserved = 0;
    h.NPlanes = static_cast<int8_t>(trueColor ? 3 : 1);
    h.BytesPerLine =
        low16(static_cast<int32_t>(pcxflt_plane_line_length(page.width, page.targetBits)));
    h.PaletteInfo = kPaletteInfoWritten;
    return out;
}

void trailing_palette(PaletteEntries palette, std::span<uint8_t, kTrailingPaletteSize> out) {
    copy_rgb(palette, common::kColorTableEntries, out.data());
}

}  // namespace pcxflt::format
