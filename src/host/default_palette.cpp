// The host's standard palettes, handed out as B, G, R, 0 colour tables.
#include <cstdint>
#include <cstring>

#include "common/color_table.h"
#include "host/export.h"
#include "host/standard_palette.h"
#include "pcxflt/host.h"

namespace {

using pcxflt::common::kColorTableSize;
using pcxflt::host::grey_level;
using pcxflt::host::kCubeEntries;
using pcxflt::host::kCubeLevels;
using pcxflt::host::kCubeStep;
using pcxflt::host::kGreyEntries;

struct Rgb {
    uint8_t r, g, b;
};

// The 16 colours of the IBM PC text modes; entry 6 is brown (half green),
// not dark yellow.
constexpr Rgb kPcText[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

void put(uint8_t* table, int index, Rgb c) {
    pcxflt::common::store_color_entry(table + pcxflt::common::kColorTableEntrySize * index, c.r,
                                      c.g, c.b);
}

void fill_greys(uint8_t* table, int first, int levels) {
    for (int i = 0; i < levels; ++i) {
        const uint8_t v = grey_level(i, levels);
        put(table, first + i, {v, v, v});
    }
}

// Entry 36 * r + 6 * g + b holds (51 r, 51 g, 51 b): red varies slowest.
void fill_cube(uint8_t* table) {
    int index = 0;
    for (int r = 0; r < kCubeLevels; ++r) {
        for (int g = 0; g < kCubeLevels; ++g) {
            for (int b = 0; b < kCubeLevels; ++b) {
                put(table, index++,
                    {static_cast<uint8_t>(r * kCubeStep), static_cast<uint8_t>(g * kCubeStep),
                     static_cast<uint8_t>(b * kCubeStep)});
            }
        }
    }
}

}  // namespace

extern "C" PCXHOST_EXPORT void HostDefaultPalette(uint8_t* colorTable, int32_t bitsPerPixel) {
    if (colorTable == nullptr) return;
    std::memset(colorTable, 0, kColorTableSize);
    switch (bitsPerPixel) {
        case 1: fill_greys(colorTable, 0, 2); break;
        case 2: fill_greys(colorTable, 0, 4); break;
        case 4:
            for (int i = 0; i < 16; ++i) put(colorTable, i, kPcText[i]);
            break;
        case 8:
            fill_cube(colorTable);
            fill_greys(colorTable, kCubeEntries, kGreyEntries);
            break;
        default: break;  // no standard palette: all zeros
    }
}
