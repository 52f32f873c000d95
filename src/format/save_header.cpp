#include "format/save_header.h"

#include <limits>

#include "common/checked.h"
#include "pcxflt/layout.h"

namespace pcxflt::format {
namespace {

constexpr uint8_t kVersionWritten = 5;
constexpr uint8_t kEncodingRle = 1;
constexpr uint16_t kPaletteInfoWritten = 1;
constexpr int32_t kFieldMax = std::numeric_limits<int16_t>::max();

// The low 16 bits of `value - 1`, the inclusive edge of a size; wraps
// instead of overflowing for any value.
int16_t low16_edge(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) - 1u));
}

int16_t low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

}  // namespace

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

SaveHeader build_save_header(const SavePage& page, SavePalette palette, PaletteEntries entries) {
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
    out.invert = fill_header_palette(palette, entries, h.ColorMap);
    h.Reserved = 0;
    h.NPlanes = static_cast<int8_t>(trueColor ? 3 : 1);
    h.BytesPerLine =
        low16(static_cast<int32_t>(pcxflt_plane_line_length(page.width, page.targetBits)));
    h.PaletteInfo = kPaletteInfoWritten;
    return out;
}

}  // namespace pcxflt::format
