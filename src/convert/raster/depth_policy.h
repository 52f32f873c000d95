// The depth a PCX page is saved at when none is asked for, the one rule
// for every front end that saves pictures (pcxtool, the library, the
// desktop adapters):
//   1 bit only for pictures of black and white alone,
//   8 bits for any other picture of up to 256 colours (an exact palette, or
//     the picture's own palette and indices),
//   24 bits otherwise.
// Other readers show a 1-bit page in black and white whatever its palette,
// and many cannot open 4-bit pages, so neither is chosen for colours.
//
// Only the policy is here, apart from colour reduction (colour/, which
// links libimagequant), so that programs that must not link that can follow
// the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/raster/image.h"

namespace pcxflt::convert {

// The most colours an exact palette holds: an 8-bit page's.
inline constexpr size_t kExactPaletteColours = 256;

// Black or white, as 0xRRGGBB.
[[nodiscard]] constexpr bool is_black_or_white(uint32_t rgb) {
    return rgb == 0 || rgb == 0xFFFFFF;
}
[[nodiscard]] constexpr bool is_black_or_white(const Rgb& c) {
    return is_black_or_white(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
}

// For a picture whose distinct colours were counted: `colours` of them
// (any count above kExactPaletteColours stands for "too many to count"),
// each black or white when `blackWhiteOnly`.
[[nodiscard]] constexpr int automatic_depth_for_colours(size_t colours, bool blackWhiteOnly) {
    if (colours > kExactPaletteColours) return kTrueColorDepth;
    return blackWhiteOnly ? 1 : 8;
}

// For a picture saved with its own palette and indices: `entries` palette
// entries, each black or white when `blackWhiteOnly`. One bit only when
// the palette itself is black and white: the indices then fit, whichever
// of them the picture uses.
[[nodiscard]] constexpr int automatic_depth_for_palette(size_t entries, bool blackWhiteOnly) {
    return entries <= 2 && blackWhiteOnly ? 1 : 8;
}

}  // namespace pcxflt::convert
