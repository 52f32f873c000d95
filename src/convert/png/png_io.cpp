// PNG reading through libpng, writing through the library's own encoder.
//
// libpng reports a fatal error by longjmp to the jump point of the
// png_struct. Every function below that calls into libpng sets that point
// first and holds only plain C data, so the jump never skips a C++
// destructor; its caller turns `false` into a ToolError.
#include "convert/png/png_io.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "convert/files/held_input.h"
#include "convert/png/png_encoder.h"
#include "convert/raster/over_white.h"
#include "convert/raster/pixel_pack.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

struct PngError {
    char text[200] = "unknown libpng error";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (unknown chunks, odd colour profiles) do not affect the pixels.
void on_png_warning(png_structp, png_const_charp) {}

constexpr double kMetresPerInch = 0.0254;

// pHYs counts pixels per metre; PCX and people count dots per inch.
int32_t dpi_from_metres(png_uint_32 perMetre) {
    return static_cast<int32_t>(std::floor(static_cast<double>(perMetre) * kMetresPerInch + 0.5));
}

png_uint_32 metres_from_dpi(int32_t dpi) {
    constexpr double kMaxPerMetre = 2147483647.0;  // PNG's largest value
    const double perMetre = std::floor(static_cast<double>(dpi) / kMetresPerInch + 0.5);
    return static_cast<png_uint_32>(perMetre > kMaxPerMetre ? kMaxPerMetre : perMetre);
}

struct HeaderFields {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
};

bool read_png_header(png_structp png, png_infop info, FILE* file, HeaderFields* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType,
                 &out->interlace, nullptr, nullptr);
    return true;
}

// Chooses libpng's transformations so that rows come out as one byte per
// index or grey level, or 8-bit grey+alpha, RGB or RGBA.
bool set_png_transforms(png_structp png, png_infop info, const HeaderFields* h, int* channels,
                        png_size_t* rowBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (h->bitDepth == 16) png_set_scale_16(png);
    switch (h->colorType) {
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_GRAY:
            if (h->colorType == PNG_COLOR_TYPE_GRAY && hasTrns) {
                png_set_expand_gray_1_2_4_to_8(png);
                png_set_tRNS_to_alpha(png);
            } else if (h->bitDepth < 8) {
                png_set_packing(png);
            }
            break;
        case PNG_COLOR_TYPE_RGB:
            if (hasTrns) png_set_tRNS_to_alpha(png);
            break;
        default: break;
    }
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *channels = png_get_channels(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool read_png_row(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

// The pass that libpng reads next (0 to 6 for Adam7).
int current_pass(png_structp png) {
    return png_get_current_pass_number(png);
}

}  // namespace

struct PngReader::State {
    PngError error;
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

PngReader::PngReader(const std::string& path, uint64_t maxPixels)
    : path_(path), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.file = std::fopen(reading_name(path).c_str(), "rb");
    if (s.file == nullptr) throw ToolError(path, std::strerror(errno));
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, on_png_error, on_png_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) throw ToolError(path, "out of memory");

    HeaderFields h;
    if (!read_png_header(s.png, s.info, s.file, &h)) {
        throw ToolError(path, std::string("not a readable PNG file: ") + s.error.text);
    }
    check_pixel_limit(path.c_str(), h.width, h.height, maxPixels);
    header_.width = static_cast<int32_t>(h.width);
    header_.height = static_cast<int32_t>(h.height);
    interlaced_ = h.interlace != PNG_INTERLACE_NONE;

    const bool hasTrns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    const int depth8 = h.bitDepth == 16 ? 8 : h.bitDepth;
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(s.png, s.info, &entries, &count) == 0 || count <= 0) {
            throw ToolError(path, "palette PNG without a palette");
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (hasTrns) png_get_tRNS(s.png, s.info, &alpha, &alphaCount, nullptr);
        header_.depth = depth8;
        header_.nativePalette = true;
        for (int i = 0; i < count; ++i) {
            const unsigned a = i < alphaCount ? alpha[i] : 255u;
            header_.palette.push_back(Rgb{over_white(entries[i].red, a),
                                          over_white(entries[i].green, a),
                                          over_white(entries[i].blue, a)});
        }
        if (alphaCount > 0) {
            note(path, "transparent palette entries composited onto white",
                 MessageKind::AlphaComposited);
        }
    } else if (h.colorType == PNG_COLOR_TYPE_GRAY && !hasTrns) {
        header_.depth = depth8;
        header_.palette = grey_ramp(1 << depth8);
    } else if ((h.colorType & PNG_COLOR_MASK_COLOR) == 0) {
        header_.depth = 8;
        header_.palette = grey_ramp(256);
        hasAlpha_ = true;
    } else {
        header_.depth = kTrueColorDepth;
        hasAlpha_ = (h.colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
    }
    if (hasAlpha_) note(path, "transparency composited onto white", MessageKind::AlphaComposited);

    png_uint_32 xRes = 0;
    png_uint_32 yRes = 0;
    int unit = 0;
    if (png_get_pHYs(s.png, s.info, &xRes, &yRes, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        header_.xDpi = dpi_from_metres(xRes);
        header_.yDpi = dpi_from_metres(yRes);
    }

    png_size_t rowBytes = 0;
    if (!set_png_transforms(s.png, s.info, &h, &channels_, &rowBytes)) {
        throw ToolError(path, std::string("not a readable PNG file: ") + s.error.text);
    }
    if (rowBytes != static_cast<size_t>(header_.width) * static_cast<size_t>(channels_)) {
        throw ToolError(path, "unexpected PNG row layout");
    }
    rawRowBytes_ = rowBytes;
    if (!interlaced_) raw_.resize(rowBytes);
}

PngReader::~PngReader() = default;

// Interlaced images arrive in seven passes over the whole image, so they
// are read into memory at once; all others stream one row at a time. A
// row's memory is taken when the first pass that has pixels in it reaches
// it, so a file that ends early holds only the rows it reached, whatever
// its header declares. libpng is called once per image row and pass, as
// png_read_image does, with no row where the pass has no pixels.
void PngReader::read_interlaced() {
    const auto width = static_cast<png_uint_32>(header_.width);
    for (int call = 0; call < PNG_INTERLACE_ADAM7_PASSES; ++call) {
        for (int32_t y = 0; y < header_.height; ++y) {
            const int pass = current_pass(state_->png);
            uint8_t* row = nullptr;
            if (pass < PNG_INTERLACE_ADAM7_PASSES && PNG_PASS_COLS(width, pass) != 0 &&
                PNG_ROW_IN_INTERLACE_PASS(static_cast<png_uint_32>(y), pass)) {
                const auto index = static_cast<size_t>(y);
                if (heldRows_.size() <= index) heldRows_.resize(index + 1);
                if (!heldRows_[index]) {
                    heldRows_[index] = std::make_unique<uint8_t[]>(rawRowBytes_);
                }
                row = heldRows_[index].get();
            }
            if (!read_png_row(state_->png, row)) {
                throw ToolError(
                    path_, std::string("PNG data is damaged or cut short: ") + state_->error.text);
            }
        }
    }
}

void PngReader::read_row(uint8_t* out) {
    if (nextRow_ >= header_.height) throw ToolError(path_, "internal error: row past the end");
    const uint8_t* raw = nullptr;
    if (interlaced_) {
        if (nextRow_ == 0) read_interlaced();
        const auto index = static_cast<size_t>(nextRow_);
        if (index < heldRows_.size() && heldRows_[index]) {
            raw = heldRows_[index].get();
        } else {
            // No pass had pixels in this row (a narrow image): it is blank.
            raw_.assign(rawRowBytes_, 0);
            raw = raw_.data();
        }
    } else {
        if (!read_png_row(state_->png, raw_.data())) {
            throw ToolError(path_, "PNG data is damaged or cut short at row " +
                                       std::to_string(nextRow_) + ": " + state_->error.text);
        }
        raw = raw_.data();
    }
    check_indices(raw);
    convert_row(raw, out);
    ++nextRow_;
}

// A palette image whose palette is shorter than its depth allows may still
// hold the missing indices; they have no colour, so they are an error
// rather than a guess.
void PngReader::check_indices(const uint8_t* raw) const {
    if (!header_.nativePalette || header_.palette.size() >= (size_t{1} << header_.depth)) return;
    const auto width = static_cast<size_t>(header_.width);
    const size_t count = header_.palette.size();
    for (size_t x = 0; x < width; ++x) {
        if (raw[x] >= count) {
            throw ToolError(path_, "pixel " + std::to_string(x) + " of row " +
                                       std::to_string(nextRow_) + " has palette index " +
                                       std::to_string(raw[x]) + ", but the palette has only " +
                                       std::to_string(count) + " colours");
        }
    }
}

void PngReader::convert_row(const uint8_t* raw, uint8_t* out) const {
    const auto width = static_cast<size_t>(header_.width);
    if (!hasAlpha_) {
        std::memcpy(out, raw, width * static_cast<size_t>(channels_));
        return;
    }
    const auto colours = static_cast<size_t>(channels_ - 1);
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* px = raw + x * static_cast<size_t>(channels_);
        for (size_t c = 0; c < colours; ++c) *out++ = over_white(px[c], px[colours]);
    }
}

// ---------------------------------------------------------------------------

namespace {

// The encoder's bytes into the output stream.
class FileBytes final : public PngByteSink {
  public:
    FileBytes(FILE* file, const std::string& name) : file_(file), name_(name) {}
    void write(const uint8_t* data, size_t size) override {
        if (std::fwrite(data, 1, size, file_) != size) {
            throw ToolError(name_, std::string("cannot write PNG: ") + std::strerror(errno));
        }
    }

  private:
    FILE* file_;
    const std::string& name_;
};

}  // namespace

struct PngWriter::State {
    std::unique_ptr<FileBytes> bytes;
    std::unique_ptr<PngEncoder> encoder;
    std::vector<uint8_t> packed;  // an unpacked indexed row, packed again
};

PngWriter::PngWriter(FILE* file, std::string name, const PngSettings& settings)
    : file_(file), name_(std::move(name)), settings_(settings), state_(std::make_unique<State>()) {}

PngWriter::~PngWriter() = default;

void PngWriter::begin(const ImageHeader& header) {
    State& s = *state_;
    indexed_ = header.indexed();
    depth_ = header.depth;
    width_ = header.width;
    PngFormat format;
    format.width = static_cast<uint32_t>(header.width);
    format.height = static_cast<uint32_t>(header.height);
    format.bitDepth = indexed_ ? header.depth : 8;
    format.colour = indexed_ ? PngColour::Palette : header.alpha ? PngColour::Rgba : PngColour::Rgb;
    if (indexed_) {
        const size_t limit = size_t{1} << header.depth;
        std::vector<Rgb> entries = header.palette;
        if (entries.empty()) entries = grey_ramp(static_cast<int>(limit));
        if (entries.size() > limit) entries.resize(limit);
        for (const Rgb& c : entries) format.palette.insert(format.palette.end(), {c.r, c.g, c.b});
    }
    if (header.xDpi > 0 && header.yDpi > 0) {
        format.xPerMetre = metres_from_dpi(header.xDpi);
        format.yPerMetre = metres_from_dpi(header.yDpi);
    }
    s.bytes = std::make_unique<FileBytes>(file_, name_);
    try {
        s.encoder = std::make_unique<PngEncoder>(*s.bytes, format, settings_);
    } catch (const PngEncodeError& e) {
        throw ToolError(name_, std::string("cannot write PNG: ") + e.what());
    }
    if (indexed_ && depth_ < 8) s.packed.resize(s.encoder->row_bytes());
}

void PngWriter::write_row(const uint8_t* row) {
    State& s = *state_;
    try {
        if (indexed_ && depth_ < 8) {
            pack_indices(row, depth_, width_, s.packed.data());
            s.encoder->write_row(s.packed.data());
        } else {
            s.encoder->write_row(row);
        }
    } catch (const PngEncodeError& e) {
        throw ToolError(name_, std::string("cannot write PNG: ") + e.what());
    }
}

// Indexed rows as the module delivers them, MSB first at the image's
// depth, are PNG's own row layout.
bool PngWriter::write_packed_row(const uint8_t* packed) {
    if (!indexed_) return false;
    try {
        state_->encoder->write_row(packed);
    } catch (const PngEncodeError& e) {
        throw ToolError(name_, std::string("cannot write PNG: ") + e.what());
    }
    return true;
}

void PngWriter::finish() {
    try {
        state_->encoder->finish();
    } catch (const PngEncodeError& e) {
        throw ToolError(name_, std::string("cannot write PNG: ") + e.what());
    }
}

}  // namespace pcxflt::convert
