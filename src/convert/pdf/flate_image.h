// A PDF image's /FlateDecode data with PNG predictors (/Predictor 15): the
// same bytes as the image data of a PNG file of the page, because PDF's
// PNG predictors are PNG's row filters, row by row, each row behind its
// filter byte, in one zlib stream. So the stream comes from the project's
// PNG encoder (row filters chosen per row where they pay, bands compressed
// on several threads), with the chunks around its image data left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "convert/png/png_encoder.h"

namespace pcxflt::convert {

enum class FlateSamples {
    Grey,     // one sample a pixel: filtered at 8 bits
    Indices,  // palette indices: never filtered (differences of indices mean nothing)
    Rgb,      // three samples a pixel, filtered
};

class FlateImage {
  public:
    // Receives the zlib stream in order, a piece at a time.
    using Output = std::function<void(const uint8_t* data, size_t size)>;

    FlateImage(uint32_t width, uint32_t height, int bits, FlateSamples samples,
               const PngSettings& settings, Output out);
    ~FlateImage();
    FlateImage(const FlateImage&) = delete;
    FlateImage& operator=(const FlateImage&) = delete;

    // Rows packed MSB first at `bits` bits, or RGB triples.
    void write_row(const uint8_t* row);
    void finish();

    struct ImageData;

  private:
    std::unique_ptr<ImageData> data_;
    std::unique_ptr<PngEncoder> encoder_;
};

}  // namespace pcxflt::convert
