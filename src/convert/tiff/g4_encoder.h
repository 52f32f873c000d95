// CCITT Group 4 (T.6) coding of a black-and-white page, by libtiff's fax
// codec: the page is written as the single strip of a TIFF in memory, and
// the strip's bytes are the coded page, as a PDF's /CCITTFaxDecode filter
// with K -1 takes it. Memory holds the coded page, never its pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/tiff/tiff_file.h"

namespace pcxflt::convert {

class G4Encoder {
  public:
    // `name` is used in messages.
    G4Encoder(int32_t width, int32_t height, const std::string& name);

    // The next row, packed MSB first, 1 for black.
    void write_row(const uint8_t* ink);
    // After the last row: the coded page.
    [[nodiscard]] std::vector<uint8_t> finish();

  private:
    std::vector<uint8_t> file_;  // the TIFF in memory; declared before the handle that writes it
    TiffFile tiff_;
    int32_t height_;
    uint32_t row_ = 0;
};

}  // namespace pcxflt::convert
