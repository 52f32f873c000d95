// How the archive formats (PDF, TIFF) store a page's colours without loss
// and at the page's own depth: black and white pages go to the fax codec,
// grey pages as grey levels, other indexed pages with their palette, true
// colour as RGB. One rule, so that a page is stored the same way in both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/raster/image.h"

namespace pcxflt::convert {

enum class ColourModel {
    BlackWhite,  // 1 bit, a palette of black and white in either order
    Grey,        // grey levels of `bits` bits, 0 black
    Palette,     // indices of `bits` bits into `palette`
    Rgb,         // 8 bits each of red, green, blue
};

struct StoredColours {
    ColourModel model = ColourModel::Rgb;
    int bits = 8;  // bits per sample: the page's depth, 8 for RGB
    // BlackWhite: rows are stored with 1 for black ("ink"), as fax coding
    // and TIFF's MinIsWhite have it; the palette index that is black.
    uint8_t inkIndex = 0;
    // Grey at 8 bits whose palette is not the identity ramp: each index's
    // grey level, stored in place of the index.
    bool mapIndices = false;
    std::array<uint8_t, 256> greyOf{};
    // Palette: 2^bits entries (entries the page lacks are black).
    std::vector<Rgb> palette;
};

// Grey when every palette entry is grey and either the page has 8 bits (the
// indices become the levels) or the palette is the page depth's own ramp;
// BlackWhite for 1-bit pages of black and white; Palette for the rest.
[[nodiscard]] StoredColours stored_colours(const ImageHeader& header);

// Rows as the stored model has them: packed MSB first at `bits` bits for
// indexed pages (ink bits for BlackWhite, levels for a mapped grey), RGB
// triples for true colour. Takes the rows a RowSink receives, unpacked or
// packed at the page's depth.
class StoredRows {
  public:
    StoredRows(const ImageHeader& header, const StoredColours& colours);

    [[nodiscard]] size_t row_bytes() const { return rowBytes_; }
    // The stored form of a row handed to write_row; valid until the next call.
    [[nodiscard]] const uint8_t* from_row(const uint8_t* row);
    // The same for a row packed at the page's depth (write_packed_row).
    [[nodiscard]] const uint8_t* from_packed(const uint8_t* packed);

  private:
    int32_t width_;
    int depth_;
    StoredColours colours_;
    size_t rowBytes_;
    uint8_t lastMask_;  // the bits of the last byte that hold pixels
    std::vector<uint8_t> out_;
};

}  // namespace pcxflt::convert
