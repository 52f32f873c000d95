// Grey levels and black and white from any page, as the netpbm tools make
// them: luminance 0.299 R + 0.587 G + 0.114 B (a black-and-white
// photograph of the colours), then, for two levels, Floyd-Steinberg error
// diffusion or a plain threshold at half brightness.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/raster/image.h"
#include "convert/colour/quantize.h"

namespace pcxflt::convert {

[[nodiscard]] inline uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// The grey level of every palette entry (256 entries, black past the end).
[[nodiscard]] std::vector<uint8_t> palette_luminance(const std::vector<Rgb>& palette);

// The grey level of each pixel of an unpacked row of `header`'s layout.
class LuminanceRow {
  public:
    explicit LuminanceRow(const ImageHeader& header);
    void convert(const uint8_t* row, uint8_t* grey) const;

  private:
    int32_t width_;
    bool indexed_;
    std::vector<uint8_t> table_;  // indexed rows: grey of each index
};

// Turns rows of grey levels into black (0) and white (1), row after row
// from the top; the error of each pixel is carried to its neighbours to
// the right and below unless dithering is off.
class BlackWhiteDither {
  public:
    BlackWhiteDither(int32_t width, Dither dither);
    void convert(const uint8_t* grey, uint8_t* bits);

  private:
    int32_t width_;
    bool diffuse_;
    // Errors carried into this row and the next, one slot of margin on
    // each side so that the edges need no tests.
    std::vector<int32_t> here_;
    std::vector<int32_t> below_;
};

// Whether every colour of the palette entries used is black or white.
[[nodiscard]] bool only_black_and_white(const std::vector<Rgb>& palette);

}  // namespace pcxflt::convert
