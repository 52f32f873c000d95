// Luminance and Floyd-Steinberg error diffusion to black and white.
#include "convert/colour/black_white.h"

#include <algorithm>

#include "convert/raster/depth_policy.h"

namespace pcxflt::convert {
namespace {

// Reduces rows to grey levels and those to 0 for black and 1 for white. LuminanceRow works on a
// single row and keeps no state between rows; BlackWhiteDither carries errors from one row to the
// next, so one object serves one picture, from the top down.
constexpr int32_t kHalf = 128;  // a level of 128 or more is white
constexpr int32_t kWhiteLevel = 255;

}  // namespace

std::vector<uint8_t> palette_luminance(const std::vector<Rgb>& palette) {
    // Always 256 entries, so any byte can index the table whatever the palette's length.
    std::vector<uint8_t> grey(256, 0);
    for (size_t i = 0; i < palette.size() && i < grey.size(); ++i) {
        grey[i] = luminance(palette[i].r, palette[i].g, palette[i].b);
    }
    return grey;
}

LuminanceRow::LuminanceRow(const ImageHeader& header)
    : width_(header.width), indexed_(header.indexed()) {
    if (indexed_) table_ = palette_luminance(header.palette);
}

void LuminanceRow::convert(const uint8_t* row, uint8_t* grey) const {
    const auto width = static_cast<size_t>(width_);
    if (indexed_) {
        for (size_t x = 0; x < width; ++x) grey[x] = table_[row[x]];
        return;
    }
    for (size_t x = 0; x < width; ++x, row += 3) grey[x] = luminance(row[0], row[1], row[2]);
}

BlackWhiteDither::BlackWhiteDither(int32_t width, Dither dither)
    : width_(width),
      diffuse_(dither == Dither::FloydSteinberg),
      here_(static_cast<size_t>(width) + 2, 0),
      below_(static_cast<size_t>(width) + 2, 0) {}

void BlackWhiteDither::convert(const uint8_t* grey, uint8_t* bits) {
    const auto width = static_cast<size_t>(width_);
    if (!diffuse_) {
        // Without diffusion the pixels are independent: 127 gives black and 128 gives white.
        for (size_t x = 0; x < width; ++x) bits[x] = grey[x] >= kHalf ? 1 : 0;
        return;
    }
    // Errors are kept in sixteenths: 7 go right, 3 below left, 5 below and
    // 1 below right.
    std::fill(below_.begin(), below_.end(), 0);
    for (size_t x = 0; x < width; ++x) {
        // Slot x + 1 belongs to pixel x because of the left margin. Clamping keeps errors from
        // building up beyond what a pixel can show.
        const int32_t level = std::clamp(grey[x] + here_[x + 1] / 16, 0, kWhiteLevel);
        const bool white = level >= kHalf;
        bits[x] = white ? 1 : 0;
        // A level of 100 turns black and leaves +100, so the next pixel gains 700 / 16 = 43; if it
        // is 100 too it reaches 143, turns white and leaves -112.
        const int32_t error = level - (white ? kWhiteLevel : 0);
        here_[x + 2] += 7 * error;
        below_[x] += 3 * error;
        below_[x + 1] += 5 * error;
        below_[x + 2] += error;
    }
    // What was gathered for the row below becomes the current row's; the old buffer is cleared at
    // the next call.
    std::swap(here_, below_);
}

bool only_black_and_white(const std::vector<Rgb>& palette) {
    return std::all_of(palette.begin(), palette.end(),
                       [](const Rgb& c) { return is_black_or_white(c); });
}

}  // namespace pcxflt::convert
