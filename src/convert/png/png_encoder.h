// A fast PNG encoder: rows go in one at a time from the top, are filtered
// on the way in, and are compressed in bands on several threads into one
// zlib stream (deflate_bands.h). Memory holds only the bands in flight,
// never the image.
//
// The interface is kept narrow (bytes in, bytes out, none of the library's
// image types) so that other hosts of the module can write PNG files with
// it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pcxflt::convert {

// Invalid arguments, a failed compression, or rows that do not add up.
class PngEncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class PngColour { Grey, Rgb, Palette, Rgba };

struct PngFormat {
    uint32_t width = 0;   // 1 to 2^31 - 1
    uint32_t height = 0;  // 1 to 2^31 - 1
    int bitDepth = 8;     // 8 for Rgb and Rgba; 1, 2, 4 or 8 for Grey and Palette
    PngColour colour = PngColour::Rgb;
    // Palette only: red, green, blue for each of 1 to 2^bit_depth entries.
    std::vector<uint8_t> palette;
    // pHYs in pixels per metre; written when both are above 0.
    uint32_t xPerMetre = 0;
    uint32_t yPerMetre = 0;
};

struct PngSettings {
    int level = 6;         // zlib's 0 (stored) to 9 (smallest)
    unsigned threads = 1;  // compression threads; 1 compresses on the caller's thread
    size_t bandBytes = 0;  // bytes of filtered rows per band; 0 picks from the image size
};

// Where the file's bytes go. write() may throw; the encoder then stops.
class PngByteSink {
  public:
    virtual ~PngByteSink() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
};

class PngEncoder {
  public:
    // Writes the signature and the chunks before the image data.
    PngEncoder(PngByteSink& out, const PngFormat& format, const PngSettings& settings);
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Bytes of one row as PNG packs it: samples of bit_depth bits, several
    // to a byte MSB first below 8 bits, the last byte's spare bits ignored.
    [[nodiscard]] size_t row_bytes() const;

    // The next row, row_bytes() bytes.
    void write_row(const uint8_t* row);
    // After the last row: the rest of the image data and the end chunk.
    void finish();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace pcxflt::convert
