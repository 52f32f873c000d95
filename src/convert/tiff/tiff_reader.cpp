// Reading TIFF pages through libtiff. See tiff_reader.h.
#include "convert/tiff/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/files/held_input.h"
#include "convert/raster/checked.h"
#include "convert/raster/pixel_pack.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// libtiff's largest single allocation (a strip's coded bytes, a decoded
// strip or tile, a strip table): far above what the strips of real pages
// take, far below what a hostile header can ask for.
constexpr uint64_t kLibtiffAllocLimit = uint64_t{256} << 20;
// The RGBA reader's band of rows: whole strips or tiles where they fit in
// this, fewer rows (libtiff then decodes part of a strip again) where not.
constexpr uint64_t kRgbaBandBytes = uint64_t{64} << 20;
constexpr double kCentimetresPerInch = 2.54;

// A resolution tag as whole dots per inch; 0 when absent, unitless or absurd.
int32_t dpi_of(float value, uint16_t unit) {
    if (!std::isfinite(value) || value <= 0) return 0;
    double dpi = value;
    if (unit == RESUNIT_CENTIMETER)
        dpi *= kCentimetresPerInch;
    else if (unit != RESUNIT_INCH)
        return 0;
    if (dpi >= 65535.0) return 0;
    return static_cast<int32_t>(std::lround(dpi));
}

const char* photometric_name(uint16_t p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: return "grey";
        case PHOTOMETRIC_RGB: return "RGB";
        case PHOTOMETRIC_PALETTE: return "palette";
        case PHOTOMETRIC_SEPARATED: return "CMYK";
        case PHOTOMETRIC_YCBCR: return "YCbCr";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return "Lab";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        default: break;
    }
    return "unusual";
}

// Colour map entries are 16 bits; some writers put 8-bit values in them.
// When no entry is above 255 the map is taken as 8-bit, as libtiff's own
// RGBA reader does.
std::vector<Rgb> palette_from_map(const uint16_t* r, const uint16_t* g, const uint16_t* b,
                                  size_t entries) {
    bool eightBit = true;
    for (size_t i = 0; i < entries && eightBit; ++i) {
        eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    }
    const auto level = [eightBit](uint16_t v) {
        return static_cast<uint8_t>(eightBit ? v : (v * 255u + 32767u) / 65535u);
    };
    std::vector<Rgb> palette(entries);
    for (size_t i = 0; i < entries; ++i) palette[i] = Rgb{level(r[i]), level(g[i]), level(b[i])};
    return palette;
}

}  // namespace

struct TiffReader::Rgba {
    TIFFRGBAImage image{};
    bool begun = false;
    bool grey = false;
    uint32_t bandRows = 0;
    uint32_t bandStart = 0;
    uint32_t bandHeld = 0;  // rows of the band in `raster`
    std::vector<uint32_t> raster;
    ~Rgba() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
};

TiffReader::TiffReader(const std::string& path, uint64_t maxPixels, uint32_t page)
    : path_(path),
      page_(page),
      tiff_(reading_name(path), "r", path, kLibtiffAllocLimit, "page 1: ") {
    TIFF* t = tiff_.get();
    if (page_ == 0) page_ = 1;
    if (page_ > 1 && TIFFSetDirectory(t, static_cast<tdir_t>(page_ - 1)) != 1) {
        const std::string why = tiff_.take_error("");
        const uint32_t count = TIFFNumberOfDirectories(t);
        if (page_ > count) {
            throw ToolError(path_, "page " + std::to_string(page_) +
                                       " out of range: the file has " + std::to_string(count) +
                                       (count == 1 ? " page" : " pages"));
        }
        fail("cannot read its directory: " + (why.empty() ? std::string("libtiff failed") : why));
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1) {
        fail("no image width or length");
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        fail("image has no pixels, or too many a side (" + std::to_string(width) + " x " +
             std::to_string(height) + ")");
    }
    const auto pixels = checked_mul<uint64_t>(width, height);
    if (!pixels || *pixels > maxPixels) {
        fail("image is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than the limit of " + std::to_string(maxPixels) +
             " (raise it with --max-pixels)");
    }
    header_.width = static_cast<int32_t>(width);
    header_.height = static_cast<int32_t>(height);

    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT, compression = 0;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        // Quirk: files without the tag exist; libtiff's readers take one
        // sample as MinIsWhite, and three as RGB.
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    }
    if (TIFFIsCODECConfigured(compression) != 1) {
        fail("its compression (" + std::to_string(compression) + ") is one libtiff cannot decode");
    }

    float xRes = 0, yRes = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xRes) == 1 &&
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yRes) == 1) {
        header_.xDpi = dpi_of(xRes, unit);
        header_.yDpi = dpi_of(yRes, unit);
        if (header_.xDpi == 0 || header_.yDpi == 0) header_.xDpi = header_.yDpi = 0;
    }

    const bool plain = TIFFIsTiled(t) == 0 && format == SAMPLEFORMAT_UINT && extraCount == 0 &&
                       orientation == ORIENTATION_TOPLEFT &&
                       (samples == 1 || planar == PLANARCONFIG_CONTIG);
    const bool lowBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const bool oneSample =
        samples == 1 && lowBits &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
         photometric == PHOTOMETRIC_PALETTE);
    const bool rgb = samples == 3 && bits == 8 && photometric == PHOTOMETRIC_RGB;
    if (plain && (oneSample || rgb)) {
        describe_direct(photometric, bits);
        return;
    }
    std::string kind = std::to_string(bits) + "-bit " + photometric_name(photometric);
    if (format == SAMPLEFORMAT_IEEEFP) kind += " floating-point";
    if (format == SAMPLEFORMAT_INT) kind += " signed";
    if (TIFFIsTiled(t) != 0) kind += ", tiled";
    if (samples > 1 && planar == PLANARCONFIG_SEPARATE) kind += ", separate planes";
    if (extraCount > 0) kind += ", with alpha or extra samples";
    if (orientation != ORIENTATION_TOPLEFT) kind += ", orientation " + std::to_string(orientation);
    start_rgba(kind,
               photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

TiffReader::~TiffReader() = default;

void TiffReader::fail(const std::string& what) {
    throw ToolError(path_, "page " + std::to_string(page_) + ": " + what);
}

// A chain of directories that breaks off (a link past the end, a cut
// directory) would drop the pages behind the break without a word: it is
// an error naming the first page that cannot be reached. A chain that
// loops back ends where it loops (libtiff stops there and says nothing).
uint32_t TiffReader::count_pages(const std::string& path) {
    TiffFile tiff(reading_name(path), "r", path, kLibtiffAllocLimit, "page 1: ");
    const uint32_t count = std::max<uint32_t>(1, TIFFNumberOfDirectories(tiff.get()));
    const std::string why = tiff.take_error("");
    if (!why.empty()) {
        throw ToolError(path, "page " + std::to_string(count + 1) +
                                  ": cannot be reached, the list of pages breaks off after page " +
                                  std::to_string(count) + " (" + why + ")");
    }
    return count;
}

void TiffReader::describe_direct(uint16_t photometric, uint16_t bits) {
    TIFF* t = tiff_.get();
    bits_ = bits;
    if (photometric == PHOTOMETRIC_RGB) {
        header_.depth = kTrueColorDepth;
    } else {
        header_.depth = bits;
        const size_t entries = size_t{1} << bits;
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t* r = nullptr;
            uint16_t* g = nullptr;
            uint16_t* b = nullptr;
            if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || r == nullptr ||
                g == nullptr || b == nullptr) {
                fail("a palette page without a colour map");
            }
            header_.palette = palette_from_map(r, g, b, entries);
            header_.nativePalette = true;
        } else {
            // MinIsWhite samples are turned round, so that grey pages of
            // either kind read as levels with 0 black.
            invert_ = photometric == PHOTOMETRIC_MINISWHITE;
            header_.palette = grey_ramp(static_cast<int>(entries));
        }
    }
    const uint64_t lineBytes = TIFFScanlineSize64(t);
    const uint64_t expected = header_.indexed() ? packed_row_bytes(header_.width, bits)
                                                : static_cast<uint64_t>(header_.width) * 3;
    if (lineBytes != expected)
        fail("scanlines of " + std::to_string(lineBytes) + " bytes, not " +
             std::to_string(expected));
    scanline_.resize(static_cast<size_t>(lineBytes));
}

void TiffReader::start_rgba(const std::string& kind, bool grey) {
    TIFF* t = tiff_.get();
    rgba_ = std::make_unique<Rgba>();
    Rgba& r = *rgba_;
    char message[1024] = {};
    if (TIFFRGBAImageOK(t, message) != 1 || TIFFRGBAImageBegin(&r.image, t, 0, message) != 1) {
        const std::string why = message[0] != '\0' ? message : tiff_.take_error("libtiff refused");
        fail("a " + kind + " page, which libtiff's RGBA reader cannot read: " + why);
    }
    r.begun = true;
    r.image.req_orientation = ORIENTATION_TOPLEFT;
    r.grey = grey;
    uint32_t unit = 0;
    if (TIFFIsTiled(t) != 0) {
        TIFFGetField(t, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    const auto height = static_cast<uint32_t>(header_.height);
    const uint64_t rowBytes = static_cast<uint64_t>(header_.width) * 4;
    const auto fitting =
        static_cast<uint32_t>(std::clamp<uint64_t>(kRgbaBandBytes / rowBytes, 1, height));
    // A strip or a row of tiles at a time where it fits.
    r.bandRows = unit == 0 ? fitting : std::min(unit, fitting);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
        orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT) {
        // Stored bottom up: libtiff turns the rows it is asked for, so
        // the page is asked for whole (the pixel limit bounds it).
        r.bandRows = height;
    }
    r.raster.resize(static_cast<size_t>(rowBytes / 4) * r.bandRows);
    if (grey) {
        header_.depth = 8;
        header_.palette = grey_ramp(256);
    } else {
        header_.depth = kTrueColorDepth;
    }
    note(path_, "page " + std::to_string(page_) + " (" + kind +
                    ") is read by libtiff's RGBA reader, as " +
                    (grey ? "8-bit grey" : "24-bit RGB") +
                    "; transparency, if any, composited onto white");
}

void TiffReader::read_row(uint8_t* out) {
    if (nextRow_ >= static_cast<uint32_t>(header_.height)) {
        throw ToolError(path_, "internal error: row past the image end");
    }
    if (rgba_) {
        read_rgba_row(out);
    } else {
        read_direct_row(out);
    }
    ++nextRow_;
}

void TiffReader::read_direct_row(uint8_t* out) {
    if (TIFFReadScanline(tiff_.get(), scanline_.data(), nextRow_, 0) != 1) {
        fail("row " + std::to_string(nextRow_) + ": " + tiff_.take_error("cannot be read"));
    }
    if (!header_.indexed()) {
        std::memcpy(out, scanline_.data(), header_.row_bytes());
        return;
    }
    unpack_indices(scanline_.data(), bits_, header_.width, out);
    if (invert_) {
        const auto top = static_cast<uint8_t>((1u << bits_) - 1);
        for (int32_t x = 0; x < header_.width; ++x) out[x] = static_cast<uint8_t>(top - out[x]);
    }
}

// libtiff delivers premultiplied pixels (it multiplies unassociated alpha
// in), so compositing onto white adds what the alpha leaves uncovered.
void TiffReader::read_rgba_row(uint8_t* out) {
    Rgba& r = *rgba_;
    if (nextRow_ >= r.bandStart + r.bandHeld || nextRow_ < r.bandStart) {
        r.bandStart = nextRow_;
        r.bandHeld =
            std::min<uint32_t>(r.bandRows, static_cast<uint32_t>(header_.height) - nextRow_);
        r.image.row_offset = static_cast<int>(r.bandStart);
        r.image.col_offset = 0;
        if (TIFFRGBAImageGet(&r.image, r.raster.data(), static_cast<uint32_t>(header_.width),
                             r.bandHeld) != 1) {
            fail("rows " + std::to_string(r.bandStart) + " to " +
                 std::to_string(r.bandStart + r.bandHeld - 1) + ": " +
                 tiff_.take_error("cannot be read"));
        }
    }
    const uint32_t* px = r.raster.data() + static_cast<size_t>(nextRow_ - r.bandStart) *
                                               static_cast<size_t>(header_.width);
    for (int32_t x = 0; x < header_.width; ++x) {
        const uint32_t p = px[x];
        const auto uncovered = static_cast<unsigned>(255 - TIFFGetA(p));
        const auto over = [uncovered](unsigned c) {
            return static_cast<uint8_t>(std::min(255u, c + uncovered));
        };
        if (r.grey) {
            out[x] = over(TIFFGetR(p));
        } else {
            out[3 * x] = over(TIFFGetR(p));
            out[3 * x + 1] = over(TIFFGetG(p));
            out[3 * x + 2] = over(TIFFGetB(p));
        }
    }
}

}  // namespace pcxflt::convert
