// The layout of the host's standard 8-bit palette, shared by the table
// itself and by the nearest-colour search that relies on its shape.
#pragma once

#include <cstdint>

namespace pcxflt::host {

// 6 levels per component (0, 51, ..., 255) for the colour cube, and 40
// greys after it. Entry 36 * r + 6 * g + b holds (51 r, 51 g, 51 b).
inline constexpr int kCubeLevels = 6;
inline constexpr int kCubeStep = 51;
inline constexpr int kCubeEntries = kCubeLevels * kCubeLevels * kCubeLevels;
inline constexpr int kGreyEntries = 40;

// Level i of `levels` greys evenly spaced from 0 to 255, rounded to the
// nearest value.
constexpr uint8_t grey_level(int i, int levels) {
    return static_cast<uint8_t>((i * 255 + (levels - 1) / 2) / (levels - 1));
}

}  // namespace pcxflt::host
