// PNG row filters for 8-bit samples: each row is stored as the difference
// to a prediction from its neighbours (left, above, upper left), which
// deflate compresses far better on photographs than the samples
// themselves. The filter of each row is chosen by the usual heuristic:
// the smallest sum of the differences' magnitudes taken as signed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcxflt::convert {

// PNG's filter types, the first byte of every stored row.
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

class RowFilter {
  public:
    // Rows of `rowBytes` bytes whose pixels are `pixelBytes` bytes apart
    // (1 for grey, 3 for RGB).
    RowFilter(size_t rowBytes, size_t pixelBytes);

    // Writes the filter byte and the filtered row (rowBytes + 1 bytes) to
    // `out`. `above` is the previous row unfiltered, or nullptr for the
    // first row of the image.
    void filter(const uint8_t* row, const uint8_t* above, uint8_t* out);

    // Writes the row with one given filter; for tests and for images whose
    // filter is fixed.
    void filter_with(PngFilter type, const uint8_t* row, const uint8_t* above, uint8_t* out);

  private:
    size_t rowBytes_;
    size_t pixelBytes_;
    std::vector<uint8_t> zeroRow_;        // "above" of the first row
    std::vector<uint8_t> candidates_[4];  // Sub, Up, Average, Paeth
};

}  // namespace pcxflt::convert
