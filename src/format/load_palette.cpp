#include "format/load_palette.h"

#include <array>

#include "format/depth_table.h"

namespace pcxflt::format {
namespace {

constexpr uint8_t kVersionDefaultPalette = 3;
constexpr uint8_t kVersionFixedColours = 4;
constexpr uint8_t kFull = 255;

void set_entry(ColorTable table, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    common::store_color_entry(table.data() + common::kColorTableEntrySize * index, red, green,
                              blue);
}

// File palettes store red, green, blue.
void copy_rgb_entries(const uint8_t* rgb, uint32_t entries, ColorTable table) {
    for (uint32_t i = 0; i < entries; ++i)
        set_entry(table, i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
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
void two_colours(const PcxHeader& header, ColorTable table) {
    const uint8_t* colorMap = header.ColorMap;
    if (two_colours_are_black_white(header)) {
        set_entry(table, 0, 0, 0, 0);
        set_entry(table, 1, kFull, kFull, kFull);
        return;
    }
    std::array<uint8_t, 6> rgb{};
    for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = colorMap[i] == 1 ? kFull : colorMap[i];
    copy_rgb_entries(rgb.data(), 2, table);
}

}  // namespace

bool two_colours_are_black_white(const PcxHeader& header) {
    const uint8_t* c = header.ColorMap;
    return c[0] == c[3] && c[1] == c[4] && c[2] == c[5];
}

LoadPalette choose_load_palette(const PcxHeader& header) {
    // Version 3 files carry no palette; the host's own is asked for even at
    // 24 bits, where the table then goes unused.
    if (header.Version == kVersionDefaultPalette) return LoadPalette::HostDefault;
    switch (page_depth(header.depth()).colorCount) {
        case 256: return LoadPalette::Trailing;
        case 16:
            return header.depth() == 3 && header.Version == kVersionFixedColours
                       ? LoadPalette::FixedEight
                       : LoadPalette::HeaderColours;
        case 4: return LoadPalette::HeaderFour;
        case 2: return LoadPalette::TwoColours;
        default: return LoadPalette::None;  // 24 bits: no palette
    }
}

void fill_from_header(LoadPalette palette, const PcxHeader& header, ColorTable table) {
    switch (palette) {
        case LoadPalette::FixedEight: fixed_eight_colours(table); return;
        case LoadPalette::HeaderColours: copy_rgb_entries(header.ColorMap, 16, table); return;
        case LoadPalette::HeaderFour: copy_rgb_entries(header.ColorMap, 4, table); return;
        case LoadPalette::TwoColours: two_colours(header, table); return;
        case LoadPalette::HostDefault:
        case LoadPalette::Trailing:
        case LoadPalette::None: return;
    }
}

void fill_from_trailing(std::span<const uint8_t, kTrailingPaletteSize> rgb, ColorTable table) {
    copy_rgb_entries(rgb.data(), common::kColorTableEntries, table);
}

void fill_grey_ramp(ColorTable table) {
    for (uint32_t i = 0; i < common::kColorTableEntries; ++i) {
        const auto grey = static_cast<uint8_t>(i);
        set_entry(table, i, grey, grey, grey);
    }
}

}  // namespace pcxflt::format
