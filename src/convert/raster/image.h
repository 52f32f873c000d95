// The in-memory image model and the row interfaces that every reader and
// writer of the library shares.
//
// Rows travel unpacked: one byte per pixel (a palette index) for indexed
// images of 1, 2, 4 or 8 bits, three bytes per pixel (red, green, blue) for
// 24-bit images, four (red, green, blue, alpha) for 24-bit images with
// alpha, which only sinks that keep alpha are given. Packing to a file's
// bit layout happens only at the edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcxflt::convert {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend auto operator<=>(const Rgb&, const Rgb&) = default;
};

inline constexpr int kTrueColorDepth = 24;

// What an image holds, known before its first row.
struct ImageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;             // 1, 2, 4, 8: palette indices; 24: RGB
    std::vector<Rgb> palette;  // indexed images only
    // The palette came with the file (PNG PLTE, PCX). Grey levels of a grey
    // image get a made-up ramp instead, and may be renumbered on save.
    bool nativePalette = false;
    int32_t xDpi = 0;  // 0: resolution unknown
    int32_t yDpi = 0;
    // 24-bit rows carry a fourth byte per pixel, its opacity (255 opaque).
    bool alpha = false;

    [[nodiscard]] bool indexed() const { return depth <= 8; }
    [[nodiscard]] size_t bytes_per_pixel() const {
        if (indexed()) return 1;
        return alpha ? 4 : 3;
    }
    [[nodiscard]] size_t row_bytes() const {
        return static_cast<size_t>(width) * bytes_per_pixel();
    }
};

// A whole image in memory.
struct Image {
    ImageHeader header;
    std::vector<uint8_t> pixels;  // height rows of header.row_bytes()

    [[nodiscard]] const uint8_t* row(int32_t y) const {
        return pixels.data() + static_cast<size_t>(y) * header.row_bytes();
    }
    [[nodiscard]] uint8_t* row(int32_t y) {
        return pixels.data() + static_cast<size_t>(y) * header.row_bytes();
    }
};

// Delivers an image's rows from the top, one at a time.
class RowSource {
  public:
    virtual ~RowSource() = default;
    [[nodiscard]] virtual const ImageHeader& header() const = 0;
    // Fills `out` (header().row_bytes() bytes) with the next row.
    virtual void read_row(uint8_t* out) = 0;
};

// Receives an image row by row: begin once, every row from the top, finish.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual void begin(const ImageHeader& header) = 0;
    virtual void write_row(const uint8_t* row) = 0;
    // An indexed row as a file packs it (MSB first, at the header's depth),
    // taken when the sink can use it as it stands; false asks for the row
    // unpacked through write_row instead.
    virtual bool write_packed_row(const uint8_t* /*packed*/) { return false; }
    virtual void finish() = 0;
    // The sink stores alpha (PNG, PAM): a source that has it hands it over,
    // in rows of four bytes a pixel; to any other sink it gives none.
    [[nodiscard]] virtual bool keeps_alpha() const { return false; }
};

// Reads the rows of an Image in order.
class ImageRowSource final : public RowSource {
  public:
    explicit ImageRowSource(const Image& image) : image_(image) {}
    [[nodiscard]] const ImageHeader& header() const override { return image_.header; }
    void read_row(uint8_t* out) override;

  private:
    const Image& image_;
    int32_t next_ = 0;
};

// Pixel count of a header, refused (ToolError naming `file`) above `limit`
// before any pixel memory is taken.
void check_pixel_limit(const char* file, int64_t width, int64_t height, uint64_t limit);

// Bytes for `height` rows of `rowBytes`, checked so that a huge header
// cannot wrap the size on 32-bit targets.
[[nodiscard]] size_t image_bytes(const char* file, size_t rowBytes, int32_t height);

// Reads every row of `source` into memory.
[[nodiscard]] Image read_all(RowSource& source, const char* file);

// Every palette entry has equal red, green and blue.
[[nodiscard]] bool is_grey_palette(const std::vector<Rgb>& palette);
// A two-entry palette of black and white, in either order.
[[nodiscard]] bool is_black_white_palette(const std::vector<Rgb>& palette);
// Grey levels 0..255 spread over `entries` steps (2 entries: 0 and 255).
[[nodiscard]] std::vector<Rgb> grey_ramp(int entries);

}  // namespace pcxflt::convert
