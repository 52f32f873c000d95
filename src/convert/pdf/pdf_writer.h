// PDF documents of one page per image page, every page lossless and at its
// own depth (raster/stored_colours.h): black and white (and other 1-bit)
// pages as CCITT Group 4 (/CCITTFaxDecode, K -1) coded by libtiff, grey as
// /DeviceGray, other indexed pages as /Indexed, true colour as /DeviceRGB,
// those three with /FlateDecode and PNG predictors. Each page's size
// follows from its resolution (72 dpi where it has none), so a fax page
// prints at the size it was sent.
//
// The document's structure is qpdf's: pages are coded as they arrive into
// an unnamed spool file, and qpdf writes the file at the end, taking each
// image's data from the spool when it comes to it. Memory holds one page's
// coded data at most, never the document.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "convert/png/png_encoder.h"
#include "convert/raster/document_sink.h"

namespace pcxflt::convert {

class PdfWriter final : public DocumentSink {
  public:
    // Writes to `file` (owned by the caller) at end_document; `name` is
    // used in messages. `flate` sets the level and threads of the Flate
    // images.
    PdfWriter(FILE* file, std::string name, const PngSettings& flate);
    ~PdfWriter() override;
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    void begin(const ImageHeader& header) override;
    void write_row(const uint8_t* row) override;
    bool write_packed_row(const uint8_t* packed) override;
    void finish() override;
    void end_document() override;

    struct State;

  private:
    void put_row(const uint8_t* stored);

    FILE* file_;
    std::string name_;
    PngSettings flate_;
    std::unique_ptr<State> state_;
};

}  // namespace pcxflt::convert
