// The in-memory image model: row copies and the size checks that guard
// every allocation made from a file's header.
#include "convert/raster/image.h"

#include <algorithm>

#include <cstring>
#include <string>

#include "convert/raster/checked.h"
#include "convert/report/error.h"

namespace pcxflt::convert {

// Moves images between row-by-row sources and memory, checks sizes taken from a header, and tests
// or builds palettes. read_all pulls rows from a RowSource into an Image, and ImageRowSource hands
// such rows out again, counting them in next_ and throwing once height is reached. read_all checks
// the byte total through image_bytes; the pixel limit is a separate call.
void ImageRowSource::read_row(uint8_t* out) {
    if (next_ >= image_.header.height) throw ToolError("internal error: row past the image end");
    std::memcpy(out, image_.row(next_), image_.header.row_bytes());
    ++next_;
}

void check_pixel_limit(const char* file, int64_t width, int64_t height, uint64_t limit) {
    if (width <= 0 || height <= 0) {
        throw ToolError(file, "image has no pixels (" + std::to_string(width) + " x " +
                                  std::to_string(height) + ")");
    }
    // The signs are checked first because a negative size would turn into a huge unsigned one
    // here.
    const auto pixels =
        checked_mul<uint64_t>(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!pixels || *pixels > limit) {
        throw ToolError(file, "image is " + std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels, more than the limit of " + std::to_string(limit) +
                                  " (raise it with --max-pixels)");
    }
}

size_t image_bytes(const char* file, size_t rowBytes, int32_t height) {
    const auto total = checked_mul<size_t>(rowBytes, static_cast<size_t>(height));
    if (!total) throw ToolError(file, "image too large for this machine's address space");
    return *total;
}

Image read_all(RowSource& source, const char* file) {
    Image image;
    image.header = source.header();
    const size_t total = image_bytes(file, image.header.row_bytes(), image.header.height);
    // The buffer grows as rows arrive, doubling from 16 MB, so that a file
    // that declares more rows than it holds fails before its declared size
    // is ever taken.
    const size_t rowBytes = image.header.row_bytes();
    for (int32_t y = 0; y < image.header.height; ++y) {
        const size_t needed = image.pixels.size() + rowBytes;
        if (needed > image.pixels.capacity()) {
            // For 10000 rows of 3000 bytes, the first row reserves 16777216 bytes; row 5593 needs
            // 16779000, and doubling is capped at the total, 30000000.
            image.pixels.reserve(
                std::min(total, std::max({needed, 2 * image.pixels.capacity(), size_t{16} << 20})));
        }
        image.pixels.resize(needed);
        // The row pointer is taken after the resize, since growing can move the buffer.
        source.read_row(image.row(y));
    }
    return image;
}

// An empty palette counts as grey.
bool is_grey_palette(const std::vector<Rgb>& palette) {
    for (const Rgb& c : palette) {
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

bool is_black_white_palette(const std::vector<Rgb>& palette) {
    constexpr Rgb kBlack{0, 0, 0};
    constexpr Rgb kWhite{255, 255, 255};
    // Guards the two index accesses below.
    if (palette.size() != 2) return false;
    return (palette[0] == kBlack && palette[1] == kWhite) ||
           (palette[0] == kWhite && palette[1] == kBlack);
}

std::vector<Rgb> grey_ramp(int entries) {
    std::vector<Rgb> ramp(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // Four entries give 0, 85, 170 and 255; uneven steps round down. A single entry is black,
        // which avoids dividing by zero.
        const auto v = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        ramp[static_cast<size_t>(i)] = Rgb{v, v, v};
    }
    return ramp;
}

}  // namespace pcxflt::convert
