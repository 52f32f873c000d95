// Test pictures: what a PNG or PNM file holds, sample by sample, written
// and read with libpng directly (not through pcxtool's own PNG code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcxflt::tool_test {

struct Colour {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};

struct Picture {
    enum class Kind { Palette, Grey, GreyAlpha, Rgb, Rgba };
    int32_t width = 0;
    int32_t height = 0;
    Kind kind = Kind::Rgb;
    int bit_depth = 8;                   // 1, 2, 4, 8 or 16 as stored
    std::vector<Colour> palette;         // Kind::Palette
    std::vector<uint8_t> palette_alpha;  // tRNS of a palette picture
    std::vector<uint16_t> samples;       // row by row, channels() per pixel
    int32_t dpi = 0;                     // pHYs, 0 when there is none
    int32_t y_dpi = 0;                   // read only: pHYs's vertical value
    bool interlaced = false;

    [[nodiscard]] int channels() const;
    [[nodiscard]] uint16_t sample(int32_t x, int32_t y, int channel = 0) const;
    // The pixel's colour at 8 bits (alpha ignored).
    [[nodiscard]] Colour colour(int32_t x, int32_t y) const;
};

// Every pixel's colour, row by row.
[[nodiscard]] std::vector<Colour> colours(const Picture& picture);

// Pictures made in code. Each pixel's index or value follows from x and y,
// so that shifted or repeated rows show up in a comparison.
[[nodiscard]] Picture indexed_picture(int32_t width, int32_t height, int bitDepth,
                                      const std::vector<Colour>& palette);
[[nodiscard]] Picture rgb_picture(int32_t width, int32_t height, uint32_t seed);
// A picture with exactly `count` distinct colours, in stripes.
[[nodiscard]] Picture few_colours_picture(int32_t width, int32_t height, int count);
// `entries` distinct colours none of which is exactly black or white.
[[nodiscard]] std::vector<Colour> test_palette(int entries);

// PNG through libpng. Failures are test failures (and an empty picture).
void write_png(const std::string& path, const Picture& picture);
[[nodiscard]] Picture read_png(const std::string& path);

// PNM as pcxtool writes it: raw PBM, PGM, PPM or PAM (8-bit samples).
// `magic` receives "P4", "P5", "P6" or "P7"; `tuple` the PAM TUPLTYPE.
[[nodiscard]] Picture read_pnm(const std::string& path, std::string* magic = nullptr,
                               std::string* tuple = nullptr);

}  // namespace pcxflt::tool_test
