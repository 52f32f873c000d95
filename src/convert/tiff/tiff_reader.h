// TIFF pages as row sources, read through libtiff. Pages of the kinds that
// PCX, PNG and PDF hold as they are (black and white, grey and palette
// pages of 1, 2, 4 or 8 bits, 8-bit RGB, in strips) keep their depth and
// are read a scanline at a time: a Group 4 fax page becomes a 1-bit page.
// Every other kind (CMYK, 16-bit or float samples, tiles, separate planes,
// YCbCr, alpha, a turned orientation) goes through libtiff's RGBA reader in
// bands of strips or tiles and comes out as 8-bit RGB (grey kinds as 8-bit
// grey), alpha composited onto white, with a note saying so.
//
// Hostile files: the pixel limit is checked before any pixel memory is
// taken, libtiff's own allocations are capped, and every failure is a
// ToolError naming the file and the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/raster/image.h"
#include "convert/tiff/tiff_file.h"

namespace pcxflt::convert {

class TiffReader final : public RowSource {
  public:
    // Page `page` (from 1) of `path`; refuses pages of more than
    // `maxPixels` pixels.
    TiffReader(const std::string& path, uint64_t maxPixels, uint32_t page = 1);
    ~TiffReader() override;
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // The pages (image directories) of the file.
    [[nodiscard]] static uint32_t count_pages(const std::string& path);

    [[nodiscard]] const ImageHeader& header() const override { return header_; }
    void read_row(uint8_t* out) override;

    struct Rgba;  // libtiff's RGBA reader and its band of rows

  private:
    void describe_direct(uint16_t photometric, uint16_t bits);
    void start_rgba(const std::string& kind, bool grey);
    void read_direct_row(uint8_t* out);
    void read_rgba_row(uint8_t* out);
    [[noreturn]] void fail(const std::string& what);

    std::string path_;
    uint32_t page_;
    TiffFile tiff_;
    ImageHeader header_;
    uint32_t nextRow_ = 0;
    // Scanline reading: samples of `bits_` bits; MinIsWhite samples are
    // turned round so that index 0 is black.
    uint16_t bits_ = 8;
    bool invert_ = false;
    std::vector<uint8_t> scanline_;
    std::unique_ptr<Rgba> rgba_;
};

}  // namespace pcxflt::convert
