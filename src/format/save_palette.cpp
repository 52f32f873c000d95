#include "format/save_palette.h"

#include <cstring>

#include "common/color_table.h"

namespace pcxflt::format {
namespace {

constexpr uint32_t kHeaderPaletteEntries = 16;
// Grey ramp steps: 16 levels from 0x00 to 0xFF.
constexpr uint8_t kGreyStep = 0x11;

// Copies `count` record entries (laid out as colour-table entries, the
// fourth byte unused) into RGB triples.
void copy_rgb(PaletteEntries entries, uint32_t count, uint8_t* rgb) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries.data() + common::kColorTableEntrySize * i;
        rgb[3 * i + 0] = entry[common::kEntryRed];
        rgb[3 * i + 1] = entry[common::kEntryGreen];
        rgb[3 * i + 2] = entry[common::kEntryBlue];
    }
}

bool is_rgb(const uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
    return rgb[0] == r && rgb[1] == g && rgb[2] == b;
}

// Returns the invert mark.
bool two_colours(PaletteEntries entries, uint8_t* map) {
    copy_rgb(entries, 2, map);
    // White on black is stored as black on white with every bit of the rows
    // flipped: readers that ignore a two-colour header palette and take
    // index 0 as black then show the right picture, and readers that use
    // the palette see the same colours.
    if (is_rgb(map, 0xFF, 0xFF, 0xFF) && is_rgb(map + 3, 0, 0, 0)) {
        std::memset(map, 0x00, 3);
        std::memset(map + 3, 0xFF, 3);
        return true;
    }
    return false;
}

}  // namespace

SavePalette choose_save_palette(int32_t targetBits, int32_t workingBits) {
    if (workingBits == 1 || targetBits == 1) {
        return targetBits == 8 ? SavePalette::TwoColoursAndTrailing : SavePalette::TwoColours;
    }
    if (targetBits == 4)
        return workingBits == 8 ? SavePalette::GreyRamp : SavePalette::HeaderColours;
    if (targetBits == 8) return SavePalette::Trailing;
    return SavePalette::None;
}

bool reads_record(SavePalette palette) {
    return palette != SavePalette::None && palette != SavePalette::GreyRamp;
}

bool has_trailing_palette(SavePalette palette) {
    return palette == SavePalette::Trailing || palette == SavePalette::TwoColoursAndTrailing;
}

bool fill_header_palette(SavePalette palette, PaletteEntries entries,
                         std::span<uint8_t, kColorMapSize> map) {
    std::memset(map.data(), 0, kColorMapSize);
    switch (palette) {
        case SavePalette::TwoColours:
        case SavePalette::TwoColoursAndTrailing: return two_colours(entries, map.data());
        case SavePalette::GreyRamp:
            // The host's 8-bit palette cannot be told in 16 entries; a grey
            // ramp keeps the picture readable.
            for (uint32_t i = 0; i < kHeaderPaletteEntries; ++i) {
                std::memset(map.data() + 3 * i, static_cast<int>(kGreyStep * i), 3);
            }
            return false;
        case SavePalette::HeaderColours:
            copy_rgb(entries, kHeaderPaletteEntries, map.data());
            return false;
        case SavePalette::Trailing:
        case SavePalette::None: return false;
    }
    return false;
}

void trailing_palette(PaletteEntries entries, std::span<uint8_t, kTrailingPaletteSize> out) {
    copy_rgb(entries, common::kColorTableEntries, out.data());
}

}  // namespace pcxflt::format
