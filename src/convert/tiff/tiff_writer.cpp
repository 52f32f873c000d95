// Pages into a multi-page TIFF file. See tiff_writer.h.
#include "convert/tiff/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Deflate strips of about this many bytes of rows: large enough that the
// strip starts cost nothing in size, small enough to stay in cache.
constexpr uint64_t kStripBytes = 256 * 1024;

uint16_t photometric_of(ColourModel model) {
    switch (model) {
        case ColourModel::BlackWhite: return PHOTOMETRIC_MINISWHITE;
        case ColourModel::Grey: return PHOTOMETRIC_MINISBLACK;
        case ColourModel::Palette: return PHOTOMETRIC_PALETTE;
        case ColourModel::Rgb: break;
    }
    return PHOTOMETRIC_RGB;
}

}  // namespace

TiffWriter::TiffWriter(const std::string& openName, std::string name, const TiffSettings& settings)
    : name_(std::move(name)), settings_(settings), tiff_(openName, "w", name_) {}

TiffWriter::~TiffWriter() = default;

void TiffWriter::fail(const std::string& what) {
    throw ToolError(name_, "page " + std::to_string(pages_ + 1) + ": " + what + ": " +
                               tiff_.take_error("libtiff failed"));
}

void TiffWriter::begin(const ImageHeader& header) {
    const StoredColours colours = stored_colours(header);
    rows_ = std::make_unique<StoredRows>(header, colours);
    indexed_ = header.indexed();
    height_ = static_cast<uint32_t>(header.height);
    row_ = 0;
    TIFF* t = tiff_.get();
    const uint16_t samples = colours.model == ColourModel::Rgb ? 3 : 1;
    bool ok =
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1 &&
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(header.width)) == 1 &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height_) == 1 &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(colours.bits)) == 1 &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric_of(colours.model)) == 1 &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
        // The page's number; how many follow is not known while they are written.
        TIFFSetField(t, TIFFTAG_PAGENUMBER,
                     static_cast<uint16_t>(std::min<uint32_t>(pages_, 0xFFFF)), uint16_t{0}) == 1;
    if (ok && header.xDpi > 0 && header.yDpi > 0) {
        ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(header.xDpi)) == 1 &&
             TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(header.yDpi)) == 1 &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    if (ok && colours.model == ColourModel::BlackWhite) {
        // The whole page in one strip: Group 4 codes each row against the
        // one above, so every strip start would cost a row coded alone.
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) == 1 &&
             TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height_) == 1;
    } else if (ok) {
        const uint64_t rows =
            std::clamp<uint64_t>(kStripBytes / std::max<size_t>(1, rows_->row_bytes()), 1, height_);
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
             TIFFSetField(t, TIFFTAG_ZIPQUALITY, settings_.level) == 1 &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows)) == 1;
        // Differences to the pixel on the left shrink photographs and
        // ramps; libtiff offers them for 8-bit samples, and for indices
        // they mean nothing.
        if (ok && colours.bits == 8 && colours.model != ColourModel::Palette) {
            ok = TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
        }
    }
    if (ok && colours.model == ColourModel::Palette) {
        std::vector<uint16_t> red, green, blue;
        for (const Rgb& c : colours.palette) {
            red.push_back(static_cast<uint16_t>(c.r * 257));
            green.push_back(static_cast<uint16_t>(c.g * 257));
            blue.push_back(static_cast<uint16_t>(c.b * 257));
        }
        ok = TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()) == 1;
    }
    if (!ok) fail("cannot describe the page");
}

void TiffWriter::put_row(const uint8_t* stored) {
    if (row_ >= height_) throw ToolError(name_, "internal error: row past the page end");
    // libtiff's codecs do not write to the row; the prototype is older than const.
    if (TIFFWriteScanline(tiff_.get(), const_cast<uint8_t*>(stored), row_, 0) != 1) {
        fail("cannot write row " + std::to_string(row_));
    }
    ++row_;
}

void TiffWriter::write_row(const uint8_t* row) {
    put_row(rows_->from_row(row));
}

bool TiffWriter::write_packed_row(const uint8_t* packed) {
    if (!indexed_) return false;
    put_row(rows_->from_packed(packed));
    return true;
}

void TiffWriter::finish() {
    if (row_ != height_) throw ToolError(name_, "internal error: the page ended early");
    if (TIFFWriteDirectory(tiff_.get()) != 1) fail("cannot write the page");
    ++pages_;
}

void TiffWriter::end_document() {
    if (pages_ == 0) throw ToolError(name_, "no pages to write");
    tiff_.close();
}

}  // namespace pcxflt::convert
