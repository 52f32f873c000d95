// Test pictures and their PNG and PNM files. libpng reports fatal errors
// by longjmp, so the functions that call it hold only plain C data.
#include "picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tool_support.h"

namespace pcxflt::tool_test {

// The number of samples stored per pixel. A palette picture stores one index, whatever number of
// components its palette entries have.
int Picture::channels() const {
    switch (kind) {
        case Kind::Palette:
        case Kind::Grey: return 1;
        case Kind::GreyAlpha: return 2;
        case Kind::Rgb: return 3;
        case Kind::Rgba: return 4;
    }
    // Reached only if kind holds a value outside the enumeration.
    return 1;
}

// Samples lie row by row with the channels of a pixel side by side. In an RGB picture 20 wide, x
// 3, y 2, channel 1 is at (2 * 20 + 3) * 3 + 1 = 130. The call to at() throws when samples is too
// short, but an x beyond the width lands in the next row, so callers must keep x in range.
uint16_t Picture::sample(int32_t x, int32_t y, int channel) const {
    const auto index =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
            static_cast<size_t>(channels()) +
        static_cast<size_t>(channel);
    return samples.at(index);
}

namespace {

// Scales a sample to 0 to 255. At 16 bits half the divisor is added to round to nearest, so 257
// gives 1 and 65535 gives 255. At 1, 2 and 4 bits the largest value divides 255 exactly, so a
// 4-bit 7 gives 7 * 17 = 119.
uint8_t to8(uint16_t value, int bitDepth) {
    if (bitDepth == 16) return static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
    if (bitDepth < 8) return static_cast<uint8_t>(value * 255u / ((1u << bitDepth) - 1u));
    return static_cast<uint8_t>(value);
}

}  // namespace

// Alpha plays no part in the result, neither a channel nor palette_alpha, so pictures that differ
// only in transparency compare equal through colours().
Colour Picture::colour(int32_t x, int32_t y) const {
    switch (kind) {
        case Kind::Palette: {
            const uint16_t i = sample(x, y);
            // Test pictures may hold indices beyond a short palette. Those give a default Colour
            // instead of a read past the end.
            return i < palette.size() ? palette[i] : Colour{};
        }
        case Kind::Grey:
        case Kind::GreyAlpha: {
            const uint8_t v = to8(sample(x, y), bit_depth);
            return {v, v, v};
        }
        case Kind::Rgb:
        case Kind::Rgba:
            return {to8(sample(x, y, 0), bit_depth), to8(sample(x, y, 1), bit_depth),
                    to8(sample(x, y, 2), bit_depth)};
    }
    return {};
}

// The list carries no width or height, so a 2 by 3 and a 3 by 2 picture can compare equal. Tests
// that care about the shape must check it separately.
std::vector<Colour> colours(const Picture& picture) {
    std::vector<Colour> out;
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) out.push_back(picture.colour(x, y));
    }
    return out;
}

std::vector<Colour> test_palette(int entries) {
    // Components 3 to 252: never black, white, or the value 1 (which a
    // two-colour PCX header palette reads as 255).
    std::vector<Colour> palette;
    for (int i = 0; i < entries; ++i) {
        // Red and green both repeat after 250 entries, and the blue step of 100 keeps later
        // entries distinct: entry 0 is 3, 3, 3 and entry 250 is 3, 3, 103. Up to 750 entries the
        // components stay within 252; beyond that blue would wrap around.
        palette.push_back(Colour{static_cast<uint8_t>(3 + i % 250),
                                 static_cast<uint8_t>(3 + (i * 11) % 250),
                                 static_cast<uint8_t>(3 + (i / 250) * 100 + (i * 5) % 50)});
    }
    return palette;
}

// Fills the picture with a fixed pattern of indices, so equal arguments give equal pictures. With
// 16 entries the pixel at x 2, y 1 gets (14 + 3 + 2) % 16 = 3. The palette must not be empty,
// since its size is the divisor, and its indices must fit in bitDepth bits for write_png to pack
// them.
Picture indexed_picture(int32_t width, int32_t height, int bitDepth,
                        const std::vector<Colour>& palette) {
    Picture p;
    p.width = width;
    p.height = height;
    p.kind = Picture::Kind::Palette;
    p.bit_depth = bitDepth;
    p.palette = palette;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            p.samples.push_back(static_cast<uint16_t>((x * 7 + y * 3 + x * y) %
                                                      static_cast<int32_t>(palette.size())));
        }
    }
    return p;
}

// Makes repeatable noise from the seed with a linear congruential generator. Unsigned arithmetic
// wraps by definition, so the samples are the same on every platform.
Picture rgb_picture(int32_t width, int32_t height, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.kind = Picture::Kind::Rgb;
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t i = 0; i < width * height * 3; ++i) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after short
        // periods.
        p.samples.push_back(static_cast<uint16_t>((state >> 16) & 0xFF));
    }
    return p;
}

Picture few_colours_picture(int32_t width, int32_t height, int count) {
    const std::vector<Colour> palette = test_palette(count);
    Picture p;
    p.width = width;
    p.height = height;
    p.kind = Picture::Kind::Rgb;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Each colour covers three pixels in a row, and every row starts one colour further
            // on. With 5 colours, x 7 and y 4 give (2 + 4) % 5 = 1. All colours appear only if
            // (width - 1) / 3 + height is at least count.
            const Colour& c = palette[static_cast<size_t>((x / 3 + y) % count)];
            p.samples.insert(p.samples.end(), {c.r, c.g, c.b});
        }
    }
    return p;
}

// --- PNG -----------------------------------------------------------------

namespace {

// The error handler for libpng, which must not return to its caller. It saves the message in the
// caller's buffer, cut to fit, and jumps to the latest setjmp on this png. The 200 must match the
// size of the error arrays in write_png and read_png.
void png_fail(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<char*>(png_get_error_ptr(png)), 200, "%s", message);
    png_longjmp(png, 1);
}
// Drops warnings, which libpng would otherwise print to stderr.
void png_quiet(png_structp, png_const_charp) {}

int color_type(Picture::Kind kind) {
    switch (kind) {
        case Picture::Kind::Palette: return PNG_COLOR_TYPE_PALETTE;
        case Picture::Kind::Grey: return PNG_COLOR_TYPE_GRAY;
        case Picture::Kind::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case Picture::Kind::Rgb: return PNG_COLOR_TYPE_RGB;
        case Picture::Kind::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB;
}

// The reverse of color_type, used when a file is read back.
Picture::Kind kind_of(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_PALETTE: return Picture::Kind::Palette;
        case PNG_COLOR_TYPE_GRAY: return Picture::Kind::Grey;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return Picture::Kind::GreyAlpha;
        case PNG_COLOR_TYPE_RGB_ALPHA: return Picture::Kind::Rgba;
        default: return Picture::Kind::Rgb;
    }
}

// Everything png_write_all needs, as borrowed pointers: the vectors in write_png own the data and
// must outlive the call. A zero in paletteCount, alphaCount or perMetre leaves out the matching
// chunk.
struct PngOut {
    FILE* file;
    png_uint_32 width, height;
    int bitDepth, colorType, interlace;
    const png_color* palette;
    int paletteCount;
    const png_byte* alpha;
    int alphaCount;
    png_uint_32 perMetre;
    png_bytepp rows;
};

bool png_write_all(png_structp png, png_infop info, const PngOut* o) {
    // The direct call returns 0 and writing goes on. An error in any call below comes back here
    // with 1, and the function reports failure.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, o->file);
    png_set_IHDR(png, info, o->width, o->height, o->bitDepth, o->colorType, o->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (o->paletteCount > 0) png_set_PLTE(png, info, o->palette, o->paletteCount);
    // Pictures may use indices beyond a short palette: readers must say so.
    png_set_check_for_invalid_index(png, 0);
    // The null argument is the single transparent colour of grey and RGB images, so only alpha
    // values per palette entry can be written.
    if (o->alphaCount > 0) png_set_tRNS(png, info, o->alpha, o->alphaCount, nullptr);
    if (o->perMetre > 0) png_set_pHYs(png, info, o->perMetre, o->perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Given all rows at once, libpng makes the seven Adam7 passes itself for an interlaced
    // picture.
    png_write_image(png, o->rows);
    png_write_end(png, info);
    return true;
}

struct PngIn {
    png_uint_32 width, height, xRes, yRes;
    int bitDepth, colorType, interlace, unit, channels;
    png_size_t rowBytes;
};

bool png_read_head(png_structp png, png_infop info, FILE* file, PngIn* in) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &in->width, &in->height, &in->bitDepth, &in->colorType, &in->interlace,
                 nullptr, nullptr);
    // The value -1 marks a file without a stated resolution. It matches no libpng unit, so
    // read_png then leaves both dpi fields alone.
    in->unit = -1;
    if (png_get_pHYs(png, info, &in->xRes, &in->yRes, &in->unit) == 0) in->unit = -1;
    (void)png_set_interlace_handling(png);
    // The row size is asked for only after this update. No conversion of depth or colour is
    // requested, so rows arrive packed as in the file and read_png unpacks them.
    png_read_update_info(png, info);
    in->channels = png_get_channels(png, info);
    in->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool png_read_rows(png_structp png, png_infop info, png_bytepp rows) {
    // A jump target of its own is needed, because the one set in png_read_head became invalid when
    // that function returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

}  // namespace

// The assertions return from this function only; a test that calls it goes on unless it checks for
// the failure.
void write_png(const std::string& path, const Picture& p) {
    // Samples packed into stored rows: MSB first below 8 bits, big-endian at 16.
    const size_t perRow = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels());
    // Each row is rounded up to whole bytes: 9 samples of 1 bit take (9 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (perRow * static_cast<size_t>(p.bit_depth) + 7) / 8;
    // The zero fill matters below 8 bits, where samples are ORed into bytes that must start empty.
    std::vector<png_byte> data(rowBytes * static_cast<size_t>(p.height), 0);
    for (int32_t y = 0; y < p.height; ++y) {
        png_byte* row = data.data() + static_cast<size_t>(y) * rowBytes;
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t v = p.samples.at(static_cast<size_t>(y) * perRow + i);
            if (p.bit_depth == 16) {
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else if (p.bit_depth == 8) {
                row[i] = static_cast<png_byte>(v);
            } else {
                const size_t bit = i * static_cast<size_t>(p.bit_depth);
                // The first sample goes into the highest bits. At 4 bits, sample 3 starts at bit
                // 12, so it goes into byte 1 with a shift of 8 - 4 - 4 = 0. A value too large for
                // the depth would spill into its neighbour's bits.
                row[bit / 8] |= static_cast<png_byte>(v << (8 - p.bit_depth - bit % 8));
            }
        }
    }
    // These pointers refer into data, which must not be resized from here on.
    std::vector<png_bytep> rows;
    for (int32_t y = 0; y < p.height; ++y)
        rows.push_back(data.data() + static_cast<size_t>(y) * rowBytes);
    std::vector<png_color> palette;
    for (const Colour& c : p.palette) palette.push_back(png_color{c.r, c.g, c.b});

    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    char error[200] = "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, png_fail, png_quiet);
    png_infop info = png_create_info_struct(png);
    // Resolution is passed in pixels per metre: 300 dpi becomes 300 / 0.0254, rounded to 11811.
    const PngOut out{file,
                     static_cast<png_uint_32>(p.width),
                     static_cast<png_uint_32>(p.height),
                     p.bit_depth,
                     color_type(p.kind),
                     p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     palette.data(),
                     static_cast<int>(palette.size()),
                     p.palette_alpha.data(),
                     static_cast<int>(p.palette_alpha.size()),
                     p.dpi > 0 ? static_cast<png_uint_32>(std::lround(p.dpi / 0.0254)) : 0,
                     rows.data()};
    const bool ok = png_write_all(png, info, &out);
    // Both resources are released before the result is checked, since a failing assertion leaves
    // the function at once.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    ASSERT_TRUE(ok) << path << ": " << error;
}

// This function returns a value, so it cannot use the ASSERT macros. A failure is recorded with
// ADD_FAILURE and the picture comes back unfilled. Palette transparency is not read back.
Picture read_png(const std::string& path) {
    Picture p;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return p;
    }
    char error[200] = "";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, png_fail, png_quiet);
    png_infop info = png_create_info_struct(png);
    PngIn in{};
    std::vector<png_byte> data;
    std::vector<png_bytep> rows;
    bool ok = png_read_head(png, info, file, &in);
    if (ok) {
        // The buffer gets its full size before any row pointer is taken, as a later resize could
        // move it.
        data.resize(in.rowBytes * in.height);
        for (png_uint_32 y = 0; y < in.height; ++y) rows.push_back(data.data() + y * in.rowBytes);
        ok = png_read_rows(png, info, rows.data());
    }
    if (ok) {
        p.width = static_cast<int32_t>(in.width);
        p.height = static_cast<int32_t>(in.height);
        p.kind = kind_of(in.colorType);
        p.bit_depth = in.bitDepth;
        p.interlaced = in.interlace != PNG_INTERLACE_NONE;
        if (in.unit == PNG_RESOLUTION_METER) {
            // Rounding recovers the resolution given to write_png: 11811 * 0.0254 is 299.9994,
            // which becomes 300.
            p.dpi = static_cast<int32_t>(std::lround(in.xRes * 0.0254));
            p.y_dpi = static_cast<int32_t>(std::lround(in.yRes * 0.0254));
        }
        // The entries belong to the libpng info structure, so they are copied before it is
        // destroyed below.
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) != 0) {
            for (int i = 0; i < count; ++i)
                p.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        }
        // The number of channels comes from the picture's kind, so kind has to be set before this
        // line.
        const size_t perRow = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels());
        for (png_uint_32 y = 0; y < in.height; ++y) {
            const png_byte* row = rows[y];
            for (size_t i = 0; i < perRow; ++i) {
                if (p.bit_depth == 16) {
                    p.samples.push_back(static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
                } else if (p.bit_depth == 8) {
                    p.samples.push_back(row[i]);
                } else {
                    const size_t bit = i * static_cast<size_t>(p.bit_depth);
                    // The inverse of the packing in write_png: at 4 bits, sample 2 starts at bit
                    // 8, so byte 1 is shifted right by 4 and masked with 15.
                    const unsigned shift = 8u - static_cast<unsigned>(p.bit_depth) - bit % 8;
                    p.samples.push_back(
                        static_cast<uint16_t>((row[bit / 8] >> shift) & ((1u << p.bit_depth) - 1)));
                }
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) ADD_FAILURE() << path << ": " << error;
    return p;
}

// --- PNM -----------------------------------------------------------------

Picture read_pnm(const std::string& path, std::string* magicOut, std::string* tupleOut) {
    Picture p;
    const Bytes bytes = read_file(path);
    // The stream serves only to parse the header. It holds the same bytes as the file, so its
    // position is also the raster's offset in bytes.
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    unsigned maxval = 255;
    std::string tuple;
    if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> p.width;
            if (key == "HEIGHT") in >> p.height;
            if (key == "MAXVAL") in >> maxval;
            if (key == "TUPLTYPE") in >> tuple;
            // The depth is read only to step over it. The next pass overwrites key, and the layout
            // is chosen from the tuple type.
            if (key == "DEPTH") in >> key;
        }
    } else {
        in >> p.width >> p.height;
        // A P4 header has no maximum value, and reading one would eat into the raster.
        if (magic == "P4") {
            maxval = 1;
        } else {
            in >> maxval;
        }
    }
    in.get();  // the single white-space byte before the raster
    size_t offset = static_cast<size_t>(in.tellg());
    if (magicOut != nullptr) *magicOut = magic;
    if (tupleOut != nullptr) *tupleOut = tuple;
    EXPECT_EQ(maxval, magic == "P4" || tuple == "BLACKANDWHITE" ? 1u : 255u) << path;

    const auto w = static_cast<size_t>(p.width);
    const auto h = static_cast<size_t>(p.height);
    if (magic == "P4" || tuple == "BLACKANDWHITE") {
        p.kind = Picture::Kind::Palette;
        p.bit_depth = 1;
        // PBM: 1 is black; PAM black-and-white: 1 is white.
        p.palette = magic == "P4" ? std::vector<Colour>{{255, 255, 255}, {0, 0, 0}}
                                  : std::vector<Colour>{{0, 0, 0}, {255, 255, 255}};
        // P4 packs eight pixels to a byte and pads each row, so width 9 takes 2 bytes. The PAM
        // form uses one byte per pixel.
        const size_t rowBytes = magic == "P4" ? (w + 7) / 8 : w;
        // The exact size catches a short raster as well as extra bytes behind it. The test goes on
        // after a mismatch, so the loops check each index and read missing bytes as 0.
        EXPECT_EQ(bytes.size(), offset + rowBytes * h) << path;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                // The leftmost pixel is in the highest bit: x 9 is bit 6 of the row's second byte.
                const size_t at = offset + y * rowBytes + (magic == "P4" ? x / 8 : x);
                const uint8_t v = at < bytes.size() ? bytes[at] : 0;
                p.samples.push_back(
                    static_cast<uint16_t>(magic == "P4" ? (v >> (7 - x % 8)) & 1 : v));
            }
        }
        return p;
    }
    // Whatever is neither black and white nor grey is read as three bytes per pixel.
    const bool grey = magic == "P5" || tuple == "GRAYSCALE";
    p.kind = grey ? Picture::Kind::Grey : Picture::Kind::Rgb;
    const size_t count = w * h * (grey ? 1 : 3);
    EXPECT_EQ(bytes.size(), offset + count) << path;
    for (size_t i = 0; i < count; ++i) {
        p.samples.push_back(offset + i < bytes.size() ? bytes[offset + i] : 0);
    }
    return p;
}

}  // namespace pcxflt::tool_test
