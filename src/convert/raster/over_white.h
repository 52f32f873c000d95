// Transparency as the library removes it: PCX holds no alpha, so a pixel is
// shown as it would look on white paper. Every reader (PNG, PAM, images
// handed over in memory) composites by this one rule.
#pragma once

#include <cstdint>

namespace pcxflt::convert {

// Colour c under alpha a over white, both on 0..255, rounded.
[[nodiscard]] inline uint8_t over_white(unsigned c, unsigned a) {
    return static_cast<uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}

}  // namespace pcxflt::convert
