#include "format/load_palette.h"

#include <array>

#include "pcxflt/host.h"

namespace pcxflt::format {
namespace {

constexpr uint8_t kVersionDefaultPalette = 3;
constexpr uint8_t kVersionFixedColours = 4;
constexpr uint32_t kBytesPerEntry = 4;
constexpr uint8_t kFull = 255;

// File palettes store red, green, blue; the host's table blue, green, red, 0.
void copy_rgb_entries(const uint8_t* rgb, uint32_t entries, ColorTable table) {
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* entry = table.data() + kBytesPerEntry * i;
        entry[0] = rgb[3 * i + 2];
        entry[1] = rgb[3 * i + 1];
        entry[2] = rgb[3 * i];
    }
}

void set_entry(ColorTable table, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* entry = table.data() + kBytesPerEntry * index;
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
}

// Reads a 0x0C marker and the 768 palette bytes from the file position;
// false when the marker is not there or the palette is cut short.
bool read_marker_and_palette(int32_t handle, ColorTable table) {
    // Zeroed, so that a read that delivers nothing cannot pass as the marker.
    std::array<uint8_t, kTrailingPaletteSize> scratch{};
    (void)HostRead(handle, scratch.data(), 1);
    const bool found = scratch[0] == kTrailingPaletteMarker &&
                       HostRead(handle, scratch.data(), kTrailingPaletteSize) ==
                           static_cast<int32_t>(kTrailingPaletteSize);
    if (found) copy_rgb_entries(scratch.data(), common::kColorTableEntries, table);
    return found;
}

// The 256-colour palette of the page. In a DCX file a page runs up to the
// next listed offset, which after a page was deleted or replaced lies
// behind that page's unlisted bytes; so where the caller knows the end of
// the page's own codes, the palette is first looked for right there. The
// page end otherwise, used only to find the palette: the decoder reads on
// from the page start whatever the end.
int32_t read_trailing_palette(int32_t handle, PageBounds page, std::optional<uint32_t> afterCodes,
                              ColorTable table) {
    bool found = false;
    if (afterCodes) {
        const auto at = static_cast<int32_t>(*afterCodes);
        found = HostSeek(handle, at, HOST_SEEK_SET) == at && read_marker_and_palette(handle, table);
    }
    if (!found) {
        // 32-bit wrap on purpose: a page shorter than 769 bytes asks for a
        // negative offset, which the host refuses with -1.
        const auto marker = static_cast<int32_t>(page.end - kTrailingPaletteOffsetFromEnd);
        if (HostSeek(handle, marker, HOST_SEEK_SET) == -1) return ERR_FILE_SEEK;
        found = read_marker_and_palette(handle, table);
    }
    if (!found) {
        // Lenient: no marker, or a palette cut short, gives a grey ramp
        // rather than a failed load; many writers omit the palette.
        for (uint32_t i = 0; i < common::kColorTableEntries; ++i) {
            const auto grey = static_cast<uint8_t>(i);
            set_entry(table, i, grey, grey, grey);
        }
    }
    // Back to where the page data begins (wraps like the header's offset).
    (void)HostSeek(handle, static_cast<int32_t>(page.start + kHeaderSize), HOST_SEEK_SET);
    return STATUS_OK;
}

// Version 4 three-plane pages carry no usable header palette: plane 0 is
// blue, plane 1 green, plane 2 red, each fully on or off.
void fixed_eight_colours(ColorTable table) {
    for (uint32_t i = 0; i < 8; ++i) {
        set_entry(table, i, (i & 4) ? kFull : 0, (i & 2) ? kFull : 0, (i & 1) ? kFull : 0);
    }
}

// Two-colour pages: writers that left both header entries equal (often all
// zero) meant black and white. Others wrote 1 for "full on" in a component,
// so a component of exactly 1 is widened to 255.
void two_colours(const uint8_t* colorMap, ColorTable table) {
    const bool same =
        colorMap[0] == colorMap[3] && colorMap[1] == colorMap[4] && colorMap[2] == colorMap[5];
    if (same) {
        set_entry(table, 0, 0, 0, 0);
        set_entry(table, 1, kFull, kFull, kFull);
        return;
    }
    std::array<uint8_t, 6> rgb{};
    for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = colorMap[i] == 1 ? kFull : colorMap[i];
    copy_rgb_entries(rgb.data(), 2, table);
}

}  // namespace

bool uses_trailing_palette(const PcxHeader& header) {
    return header.Version != kVersionDefaultPalette && load_depth(header.depth()).colorCount == 256;
}

int32_t BuildLoadPalette(int32_t handle, const PcxHeader& header, PageBounds page,
                         std::optional<uint32_t> afterCodes, ColorTable table) {
    const int32_t depth = header.depth();
    const LoadDepth shown = load_depth(depth);
    if (header.Version == kVersionDefaultPalette) {
        // Version 3 files carry no palette; the host's own is asked for even
        // at 24 bits, where the table then goes unused.
        HostDefaultPalette(table.data(), shown.bitsPerPixel);
        return STATUS_OK;
    }
    switch (shown.colorCount) {
        case 256: return read_trailing_palette(handle, page, afterCodes, table);
        case 16:
            if (depth == 3 && header.Version == kVersionFixedColours) {
                fixed_eight_colours(table);
            } else {
                copy_rgb_entries(header.ColorMap, 16, table);
            }
            return STATUS_OK;
        case 4: copy_rgb_entries(header.ColorMap, 4, table); return STATUS_OK;
        case 2: two_colours(header.ColorMap, table); return STATUS_OK;
        default: return STATUS_OK;  // 24 bits: no palette
    }
}

}  // namespace pcxflt::format
