// Colour reduction through libimagequant, for images with more colours
// than the target depth holds.
#pragma once

#include <string>
#include <vector>

#include "convert/raster/image.h"

namespace pcxflt::convert {

enum class Dither { FloydSteinberg, None };

struct Quantized {
    std::vector<Rgb> palette;      // at most the colours asked for
    std::vector<uint8_t> indices;  // width x height, row by row
};

// Reduces `image` (RGB, or indexed with its palette) to at most
// `maxColours` (2 to 256) colours, mapping the pixels on `threads` threads.
// Throws ToolError naming `name`.
[[nodiscard]] Quantized quantize(const Image& image, int maxColours, Dither dither,
                                 unsigned threads, const std::string& name);

}  // namespace pcxflt::convert
