// Test pictures: colours, indexed images and their comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pcxflt::interop {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::string to_string(const Rgb& colour);

// Three bytes per pixel, red first, rows top first, no padding.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int32_t w, int32_t h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3) {}
    Rgb at(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, Rgb colour);
};

// A picture as a host holds it before saving: either palette indices with
// their palette, or (palette empty) true colour only. `image` always holds
// the colours every reader should see.
struct Picture {
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;
    RgbImage image;

    bool indexed() const { return !palette.empty(); }
    uint8_t index(int32_t x, int32_t y) const {
        return indices[size_t(y) * size_t(image.width) + size_t(x)];
    }
};

// Index patterns mix runs (the left part of every third row is constant)
// with changing neighbours, so that both run and literal codes appear.
Picture indexed_picture(int32_t width, int32_t height, std::vector<Rgb> palette);
Picture truecolor_picture(int32_t width, int32_t height);

// Palettes of distinct colours. The first two entries of colour_palette
// have no component of 1, which the two-colour load rule would widen to 255.
std::vector<Rgb> black_white();
std::vector<Rgb> white_black();
std::vector<Rgb> colour_palette(int count);
std::vector<Rgb> grey_palette();

// Black and white swapped; other colours kept.
RgbImage swap_black_white(const RgbImage& image);

// Equal sizes and equal colours at every pixel; names the first mismatches.
::testing::AssertionResult same_pixels(const RgbImage& expected, const RgbImage& actual);

}  // namespace pcxflt::interop
