// Group 4 coding through a TIFF in memory.
#include "convert/tiff/g4_encoder.h"

#include <tiffio.h>

#include <cstring>

#include "convert/report/error.h"

namespace pcxflt::convert {

// Codes a page as Group 4 by having libtiff write a one-strip TIFF into a memory buffer, then
// copying the strip out. The constructor sets the tags, write_row() takes the rows from top to
// bottom, and finish() flushes the codec and returns the bytes. Exactly `height` rows must be
// written before finish(), or a ToolError is thrown.
G4Encoder::G4Encoder(int32_t width, int32_t height, const std::string& name)
    : tiff_(file_, name), height_(height) {
    TIFF* t = tiff_.get();
    // The tags must be set before the first row. Rows per strip equals the height, which puts the
    // whole page in strip 0, the one finish() reads.
    const bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
                    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1 &&
                    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) == 1 &&
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
                    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == 1 &&
                    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
                    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1 &&
                    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) == 1;
    if (!ok)
        throw ToolError(name,
                        "cannot code the page as Group 4: " + tiff_.take_error("libtiff refused"));
}

void G4Encoder::write_row(const uint8_t* ink) {
    if (row_ >= static_cast<uint32_t>(height_))
        throw ToolError(tiff_.name(), "internal error: row past the page end");
    // libtiff's codec does not write to the row; its prototype is older than const.
    if (TIFFWriteScanline(tiff_.get(), const_cast<uint8_t*>(ink), row_, 0) != 1) {
        throw ToolError(tiff_.name(),
                        "cannot code the page as Group 4: " + tiff_.take_error("libtiff failed"));
    }
    ++row_;
}

std::vector<uint8_t> G4Encoder::finish() {
    TIFF* t = tiff_.get();
    if (row_ != static_cast<uint32_t>(height_))
        throw ToolError(tiff_.name(), "internal error: the page ended early");
    // The strip is complete once libtiff has written what its codec holds;
    // its place in the memory file is then in the strip tables.
    if (TIFFFlushData(t) != 1) {
        throw ToolError(tiff_.name(),
                        "cannot code the page as Group 4: " + tiff_.take_error("libtiff failed"));
    }
    // libtiff owns both arrays, so they are not freed here.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    // The offset is checked first so that the subtraction can't wrap: in a file of 100 bytes with
    // the strip at 8, the count may be at most 92.
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
        counts == nullptr || offsets[0] > file_.size() || counts[0] > file_.size() - offsets[0]) {
        throw ToolError(tiff_.name(),
                        "internal error: libtiff's Group 4 strip is not where it says");
    }
    const auto* begin = file_.data() + offsets[0];
    return std::vector<uint8_t>(begin, begin + counts[0]);
}

}  // namespace pcxflt::convert
