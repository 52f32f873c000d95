/*
 * Builds test pictures from plain arithmetic, so the same size and palette give the same pixels on
 * each run, and compares images pixel by pixel. The indexed builder stores each palette index
 * together with its colour, which keeps the two views of the picture in step. Pixel access goes
 * through at() and set(), which rely on the caller for coordinates inside the image.
 */
#include "interop/picture.h"

#include <cstdio>
#include <utility>

namespace pcxflt::interop {

// The text takes 8 bytes with its terminator; {199, 32, 255} gives #c720ff.
std::string to_string(const Rgb& colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

Rgb RgbImage::at(int32_t x, int32_t y) const {
    // Widening before the multiplication keeps large images from overflowing int32_t. With width
    // 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void RgbImage::set(int32_t x, int32_t y, Rgb colour) {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    rgb[i] = colour.r;
    rgb[i + 1] = colour.g;
    rgb[i + 2] = colour.b;
}

// A picture with pixels needs 1 to 256 palette entries: none would divide by zero, and more would
// not fit a one-byte index.
Picture indexed_picture(int32_t width, int32_t height, std::vector<Rgb> palette) {
    Picture picture;
    picture.palette = std::move(palette);
    picture.image = RgbImage(width, height);
    picture.indices.resize(size_t(width) * size_t(height));
    const int count = int(picture.palette.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // With 16 colours, (3, 2) gives 21 + 26 + 1 = 48, index 0, and its neighbour (4, 2)
            // gives 28 + 26 + 3 = 57, index 9.
            int value = (x * 7 + y * 13 + (x * y) % 5) % count;
            // The value does not depend on x, which makes the run; in row 3 with 16 colours it is
            // 16 % 16 = 0. A picture one pixel wide has no such part.
            if (y % 3 == 0 && x < width / 2) value = (y * 5 + 1) % count;
            picture.indices[size_t(y) * size_t(width) + size_t(x)] = uint8_t(value);
            picture.image.set(x, y, picture.palette[size_t(value)]);
        }
    }
    return picture;
}

Picture truecolor_picture(int32_t width, int32_t height) {
    Picture picture;
    picture.image = RgbImage(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The casts wrap modulo 256: at (10, 4) red is 414, stored as 158.
            Rgb c{uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t(x * x + y * 3 + 200)};
            // PCX marks a run count by its two top bits, so 0xC7 and 0xFF need a count byte even
            // when they stand alone; 0x20 in the green plane does not.
            if (y % 3 == 0 && x < width / 2) c = {0xC7, 0x20, 0xFF};  // a run of bytes >= 0xC0
            picture.image.set(x, y, c);
        }
    }
    return picture;
}

std::vector<Rgb> black_white() {
    return {{0, 0, 0}, {255, 255, 255}};
}
std::vector<Rgb> white_black() {
    return {{255, 255, 255}, {0, 0, 0}};
}

std::vector<Rgb> colour_palette(int count) {
    std::vector<Rgb> palette;
    for (int i = 0; i < count; ++i) {
        // Distinct for every i below 256: the red byte alone is a bijection.
        palette.push_back({uint8_t((i * 167 + 13) % 256), uint8_t((i * 59 + 100) % 256),
                           uint8_t((i * 23 + 7) % 256)});
    }
    return palette;
}

std::vector<Rgb> grey_palette() {
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    return palette;
}

RgbImage swap_black_white(const RgbImage& image) {
    RgbImage out = image;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // Tests the source pixel, not the output, so the second test can't undo the first.
            const Rgb c = image.at(x, y);
            if (c == Rgb{0, 0, 0}) out.set(x, y, {255, 255, 255});
            if (c == Rgb{255, 255, 255}) out.set(x, y, {0, 0, 0});
        }
    }
    return out;
}

::testing::AssertionResult same_pixels(const RgbImage& expected, const RgbImage& actual) {
    // Must come first, because the loop uses the expected size to index both images.
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    }
    int mismatches = 0;
    auto failure = ::testing::AssertionFailure();
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            if (expected.at(x, y) == actual.at(x, y)) continue;
            // Only the first five mismatches are listed, but counting goes on for the total.
            if (++mismatches <= 5) {
                failure << "\n  pixel (" << x << ", " << y << "): " << to_string(actual.at(x, y))
                        << ", expected " << to_string(expected.at(x, y));
            }
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return failure << "\n  " << mismatches << " of " << expected.width * expected.height
                   << " pixels differ";
}

}  // namespace pcxflt::interop
