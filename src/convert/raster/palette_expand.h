// Turning packed palette indices straight into output samples. A row of
// 1, 2 or 4-bit indices holds 8, 4 or 2 pixels a byte; rather than unpack
// each pixel and look it up, each packed byte is looked up once in a table
// holding the samples of all of its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/raster/image.h"

namespace pcxflt::convert {

class PaletteExpander {
  public:
    // `colours` covers every index of `depth` bits (1, 2, 4 or 8); missing
    // entries read as black. `channels` is 3 for red, green, blue or 1 for
    // one sample a pixel (the red one, for grey palettes).
    PaletteExpander(const std::vector<Rgb>& colours, int depth, int channels);

    // Writes `width` pixels of `channels` bytes each from a row packed MSB
    // first; exactly width * channels bytes are written.
    void expand(const uint8_t* packed, int32_t width, uint8_t* out) const;

  private:
    int depth_;
    size_t pixelsPerByte_;
    size_t chunk_;                 // output bytes of one packed byte
    std::vector<uint8_t> table_;   // 256 chunks
    std::vector<uint32_t> words_;  // 8-bit RGB only: each colour as r, g, b, 0
};

}  // namespace pcxflt::convert
