// PNG row filters: see png_row_filter.h. The loops are written so that the
// compiler vectorises them (no dependence between output bytes: every
// prediction uses the unfiltered samples).
#include "convert/png/png_row_filter.h"

#include <cstring>

namespace pcxflt::convert {
namespace {

// Turns one unfiltered PNG row into a filter type byte followed by the filtered bytes. The helpers
// that predict from neighbours subtract modulo 256, write the differences and return the sum of
// their magnitudes read as signed bytes, so 255 counts as 1. RowFilter::filter compares the sums
// of all five types and copies out the version with the smallest, while filter_with writes one
// given type straight to the output. filter overwrites its candidate buffers on each call, so two
// threads must not call it on one object.
inline unsigned magnitude(uint8_t v) {
    return v < 128 ? v : 256u - v;  // |v| as a signed byte
}

uint64_t sub(const uint8_t* row, size_t n, size_t bpp, uint8_t* out) {
    uint64_t sum = 0;
    // The first pixel has no left neighbour, and PNG takes the missing bytes as 0, so they pass
    // through unchanged. The i < n test covers rows shorter than a pixel.
    for (size_t i = 0; i < bpp && i < n; ++i) {
        out[i] = row[i];
        sum += magnitude(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        sum += magnitude(out[i]);
    }
    return sum;
}

uint64_t up(const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - above[i]);
        sum += magnitude(out[i]);
    }
    return sum;
}

uint64_t average(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* out) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bpp && i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        sum += magnitude(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        // The operands are promoted to int, so the sum keeps its ninth bit: left 200 and above 100
        // give 150, where 8-bit arithmetic would give 22.
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
        sum += magnitude(out[i]);
    }
    return sum;
}

// Distances from a + b - c to each neighbour, with that term cancelled out. For a=100, b=50, c=60
// they are 10, 40 and 30, so a wins. Ties must go to a, then b, then c, because a decoder repeats
// the same choice.
inline uint8_t paeth_predict(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int abc = a + b - 2 * c;
    const int pc = abc < 0 ? -abc : abc;
    const int ab = pa <= pb ? a : b;
    const int best = pa <= pb ? pa : pb;
    return static_cast<uint8_t>(best <= pc ? ab : c);
}

uint64_t paeth(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* out) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bpp && i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - above[i]);  // left and upper left are 0
        sum += magnitude(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] =
            static_cast<uint8_t>(row[i] - paeth_predict(row[i - bpp], above[i], above[i - bpp]));
        sum += magnitude(out[i]);
    }
    return sum;
}

uint64_t none_sum(const uint8_t* row, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += magnitude(row[i]);
    return sum;
}

}  // namespace

RowFilter::RowFilter(size_t rowBytes, size_t pixelBytes)
    : rowBytes_(rowBytes), pixelBytes_(pixelBytes), zeroRow_(rowBytes, 0) {
    for (std::vector<uint8_t>& c : candidates_) c.resize(rowBytes);
}

void RowFilter::filter(const uint8_t* row, const uint8_t* above, uint8_t* out) {
    if (above == nullptr) above = zeroRow_.data();
    const size_t n = rowBytes_;
    const size_t bpp = pixelBytes_;
    const uint64_t sums[5] = {
        none_sum(row, n),
        sub(row, n, bpp, candidates_[0].data()),
        up(row, above, n, candidates_[1].data()),
        average(row, above, n, bpp, candidates_[2].data()),
        paeth(row, above, n, bpp, candidates_[3].data()),
    };
    size_t best = 0;
    for (size_t t = 1; t < 5; ++t) {
        // Strictly less, so a tie keeps the lower type: an all-zero first row stays None.
        if (sums[t] < sums[best]) best = t;
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, best == 0 ? row : candidates_[best - 1].data(), n);
}

// Here the helpers write directly into out + 1 while still reading earlier bytes of row, so row
// and out must not overlap.
void RowFilter::filter_with(PngFilter type, const uint8_t* row, const uint8_t* above,
                            uint8_t* out) {
    if (above == nullptr) above = zeroRow_.data();
    const size_t n = rowBytes_;
    const size_t bpp = pixelBytes_;
    out[0] = static_cast<uint8_t>(type);
    switch (type) {
        case PngFilter::None: std::memcpy(out + 1, row, n); break;
        case PngFilter::Sub: (void)sub(row, n, bpp, out + 1); break;
        case PngFilter::Up: (void)up(row, above, n, out + 1); break;
        case PngFilter::Average: (void)average(row, above, n, bpp, out + 1); break;
        case PngFilter::Paeth: (void)paeth(row, above, n, bpp, out + 1); break;
    }
}

}  // namespace pcxflt::convert
