#include "host/nearest_colour.h"

#include "common/color_table.h"
#include "host/standard_palette.h"
#include "pcxflt/host.h"

namespace pcxflt::host {
namespace {

int32_t distance(Rgb a, Rgb b) {
    const int32_t dr = a.r - b.r;
    const int32_t dg = a.g - b.g;
    const int32_t db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The nearest of the cube's six levels: 51 is odd, so no value lies
// halfway between two levels.
int cube_level(uint8_t value) {
    return (value + kCubeStep / 2) / kCubeStep;
}

}  // namespace

void StandardPalette::load(int32_t bitsPerPixel) {
    uint8_t table[common::kColorTableSize];
    HostDefaultPalette(table, bitsPerPixel);
    bits_ = bitsPerPixel;
    size_ = 1 << bitsPerPixel;
    for (int i = 0; i < size_; ++i) {
        const uint8_t* e = table + common::kColorTableEntrySize * i;
        entries_[i] = Rgb{e[common::kEntryRed], e[common::kEntryGreen], e[common::kEntryBlue]};
    }
}

uint8_t StandardPalette::nearest(Rgb colour) const {
    return bits_ == 8 ? nearest_cube_or_grey(colour) : nearest_in_table(colour);
}

// 2 or 16 entries: a plain search.
uint8_t StandardPalette::nearest_in_table(Rgb colour) const {
    int best = 0;
    int32_t bestDistance = distance(colour, entries_[0]);
    for (int i = 1; i < size_; ++i) {
        const int32_t d = distance(colour, entries_[i]);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<uint8_t>(best);
}

// 256 entries, searched by their shape instead of one by one. In the cube
// the distance splits per component, so the nearest entry takes the nearest
// level of each. Among the greys (v, v, v) the distance is 3 (v - mean)^2
// plus a constant, so the nearest grey is one of the levels around the
// component mean. A grey wins only when strictly nearer: every cube entry
// has a lower index.
uint8_t StandardPalette::nearest_cube_or_grey(Rgb colour) const {
    const int cube = 36 * cube_level(colour.r) + 6 * cube_level(colour.g) + cube_level(colour.b);
    int best = cube;
    int32_t bestDistance = distance(colour, entries_[cube]);
    const int sum = colour.r + colour.g + colour.b;
    // The grey index at or just below the mean, give or take the rounding
    // of the levels.
    const int around = sum * (kGreyEntries - 1) / (3 * 255);
    for (int i = around - 1; i <= around + 2; ++i) {
        if (i < 0 || i >= kGreyEntries) continue;
        const int32_t d = distance(colour, entries_[kCubeEntries + i]);
        if (d < bestDistance) {
            best = kCubeEntries + i;
            bestDistance = d;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace pcxflt::host
