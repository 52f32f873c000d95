// PNG files: a row-by-row reader through libpng that turns any PNG into
// the library's rows (raster/image.h), and a row-by-row writer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "convert/png/png_encoder.h"
#include "convert/raster/image.h"

namespace pcxflt::convert {

// Reads any PNG: palette images keep their indices and palette; grey images
// become indices into a grey ramp; RGB stays RGB; 16-bit samples are scaled
// to 8 bits; alpha (an alpha channel or tRNS) is composited onto white,
// with a note on stderr. pHYs in metres gives the resolution.
class PngReader final : public RowSource {
  public:
    // Reads the header; refuses images of more than `maxPixels` pixels.
    PngReader(const std::string& path, uint64_t maxPixels);
    ~PngReader() override;  // out of line: State is complete only there
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[nodiscard]] const ImageHeader& header() const override { return header_; }
    void read_row(uint8_t* out) override;

    struct State;  // libpng handles and the error text of the last failure

  private:
    void read_interlaced();
    void convert_row(const uint8_t* raw, uint8_t* out) const;
    void check_indices(const uint8_t* raw) const;

    std::string path_;
    std::unique_ptr<State> state_;
    ImageHeader header_;
    int channels_ = 1;       // samples per pixel as libpng delivers them
    bool hasAlpha_ = false;  // last sample of each pixel is alpha
    bool interlaced_ = false;
    int32_t nextRow_ = 0;
    std::vector<uint8_t> raw_;  // one delivered row
    // Every row of an interlaced image, each made when a pass first reaches it.
    std::vector<std::unique_ptr<uint8_t[]>> heldRows_;
    size_t rawRowBytes_ = 0;
};

// Writes indexed rows as a palette PNG of the same bit depth (1, 2, 4, 8),
// 24-bit rows as RGB and 24-bit rows with alpha as RGBA, with pHYs when the
// resolution is known, through the band-parallel encoder (png_encoder.h).
class PngWriter final : public RowSink {
  public:
    // `file` stays owned by the caller; `name` is used in messages.
    PngWriter(FILE* file, std::string name, const PngSettings& settings);
    ~PngWriter() override;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    void begin(const ImageHeader& header) override;
    void write_row(const uint8_t* row) override;
    bool write_packed_row(const uint8_t* packed) override;
    void finish() override;
    [[nodiscard]] bool keeps_alpha() const override { return true; }

    struct State;

  private:
    FILE* file_;
    std::string name_;
    PngSettings settings_;
    std::unique_ptr<State> state_;
    bool indexed_ = false;
    int depth_ = 8;
    int32_t width_ = 0;
};

}  // namespace pcxflt::convert
