// Mapping true-colour pixels to the nearest colour of a palette, with or
// without Floyd-Steinberg dithering, on several threads.
//
// The nearest colour is found through a grid over the colour cube: each
// cell keeps the few palette entries that can be nearest to some colour
// inside it, so a look-up compares a handful of entries instead of all.
// Dithering runs in bands of a fixed number of rows, each band starting
// without carried error, so the result does not depend on the number of
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "convert/raster/image.h"

namespace pcxflt::convert {

class NearestColour {
  public:
    // 1 to 256 entries.
    NearestColour(const std::vector<Rgb>& palette, unsigned threads);

    // The index of an entry at the smallest (Euclidean RGB) distance.
    [[nodiscard]] uint8_t nearest(uint8_t r, uint8_t g, uint8_t b) const {
        const size_t cell = static_cast<size_t>(r >> kShift) << (2 * kBits) |
                            static_cast<size_t>(g >> kShift) << kBits |
                            static_cast<size_t>(b >> kShift);
        const uint32_t begin = starts_[cell];
        const uint32_t end = starts_[cell + 1];
        uint8_t best = candidates_[begin];
        if (end - begin == 1) return best;
        int bestDistance = distance(best, r, g, b);
        for (uint32_t i = begin + 1; i < end; ++i) {
            const int d = distance(candidates_[i], r, g, b);
            if (d < bestDistance) {
                bestDistance = d;
                best = candidates_[i];
            }
        }
        return best;
    }

    [[nodiscard]] const std::vector<Rgb>& palette() const { return palette_; }

  private:
    static constexpr int kBits = 6;  // grid cells per channel: 64
    static constexpr int kShift = 8 - kBits;

    [[nodiscard]] int distance(uint8_t index, int r, int g, int b) const {
        const Rgb& c = palette_[index];
        const int dr = r - c.r;
        const int dg = g - c.g;
        const int db = b - c.b;
        return dr * dr + dg * dg + db * db;
    }
    void fill_cells(size_t first, size_t last, std::vector<uint8_t>& list,
                    std::vector<uint32_t>& counts) const;

    std::vector<Rgb> palette_;
    std::vector<uint32_t> starts_;     // per cell, into candidates_; one more at the end
    std::vector<uint8_t> candidates_;  // nearest to the cell's centre first
};

// Writes row y of the image, `width` RGB pixels, to `rgb`. Called from
// several threads at once, for different rows.
using RgbRowFetch = std::function<void(int32_t y, uint8_t* rgb)>;

// Maps `height` rows of `width` pixels to indices of `palette`, `width`
// indices per row into `out`.
void remap_to_palette(int32_t width, int32_t height, const RgbRowFetch& fetch,
                      const std::vector<Rgb>& palette, bool dither, unsigned threads, uint8_t* out);

}  // namespace pcxflt::convert
