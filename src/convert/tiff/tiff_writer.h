// Multi-page TIFF files through libtiff, one directory per page, each page
// stored without loss at its own depth (raster/stored_colours.h): black and
// white as CCITT Group 4 with PhotometricInterpretation MinIsWhite, as fax
// and document systems expect; grey as MinIsBlack and true colour as RGB,
// both with Deflate and, at 8 bits, the horizontal predictor; other indexed
// pages as palette TIFF with Deflate. The resolution tags are written when
// the page's dpi is known. Memory holds a strip, never the page.
#pragma once

#include <memory>
#include <string>

#include "convert/raster/document_sink.h"
#include "convert/raster/stored_colours.h"
#include "convert/tiff/tiff_file.h"

namespace pcxflt::convert {

struct TiffSettings {
    int level = 6;  // zlib level of the Deflate pages
};

class TiffWriter final : public DocumentSink {
  public:
    // Creates `openName` (a temporary file's name); messages name `name`.
    TiffWriter(const std::string& openName, std::string name, const TiffSettings& settings);
    ~TiffWriter() override;
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    void begin(const ImageHeader& header) override;
    void write_row(const uint8_t* row) override;
    bool write_packed_row(const uint8_t* packed) override;
    void finish() override;
    void end_document() override;

  private:
    void put_row(const uint8_t* stored);
    [[noreturn]] void fail(const std::string& what);

    std::string name_;
    TiffSettings settings_;
    TiffFile tiff_;
    std::unique_ptr<StoredRows> rows_;
    bool indexed_ = false;
    uint32_t pages_ = 0;
    uint32_t row_ = 0;
    uint32_t height_ = 0;
};

}  // namespace pcxflt::convert
