// libimagequant wrapper. The image reaches the quantizer through a row
// callback, so no RGBA copy of the whole image is made.
#include "quantize.h"

#include <libimagequant.h>

#include <memory>

#include "error.h"

namespace pcxtool {
namespace {

// Reduces an image to a palette of at most a given number of colours and one index per pixel,
// using libimagequant. The library pulls rows through a callback while it builds the palette and
// again while it remaps, so the image must stay alive and unchanged until remapping is done.
// Library objects are held by owning pointers, which free them when a failed step throws.
struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// Rows as RGBA for the quantizer. It may call this from several of its own
// threads at once; the function only reads the image.
void rgba_row(liq_color rowOut[], int row, int width, void* user) {
    const Image& image = *static_cast<const Image*>(user);
    const uint8_t* px = image.row(row);
    const auto n = static_cast<size_t>(width);
    if (image.header.indexed()) {
        const std::vector<Rgb>& palette = image.header.palette;
        for (size_t x = 0; x < n; ++x) {
            // An index beyond the palette gets a default Rgb instead of a read past the end. Alpha
            // is 255 because the pictures are opaque.
            const Rgb c = px[x] < palette.size() ? palette[px[x]] : Rgb{};
            rowOut[x] = liq_color{c.r, c.g, c.b, 255};
        }
    } else {
        for (size_t x = 0; x < n; ++x, px += 3) rowOut[x] = liq_color{px[0], px[1], px[2], 255};
    }
}

void check(liq_error status, const std::string& name, const char* step) {
    if (status != LIQ_OK) {
        throw ToolError(name, std::string("colour reduction failed (") + step + ", code " +
                                  std::to_string(static_cast<int>(status)) + ")");
    }
}

}  // namespace

Quantized quantize(const Image& image, int maxColours, Dither dither, const std::string& name) {
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr) throw ToolError(name, "out of memory");
    check(liq_set_max_colors(attr.get(), maxColours), name, "colour count");

    // The const_cast merely fits the library's void* parameter; rgba_row restores the const. The
    // final 0 selects the library's default gamma.
    std::unique_ptr<liq_image, LiqDeleter> input(
        liq_image_create_custom(attr.get(), rgba_row, const_cast<Image*>(&image),
                                image.header.width, image.header.height, 0));
    if (!input) throw ToolError(name, "colour reduction cannot take this image");

    liq_result* raw = nullptr;
    check(liq_image_quantize(input.get(), attr.get(), &raw), name, "palette");
    std::unique_ptr<liq_result, LiqDeleter> result(raw);
    check(liq_set_dithering_level(result.get(), dither == Dither::FloydSteinberg ? 1.0f : 0.0f),
          name, "dithering");

    Quantized out;
    // One byte per pixel: 120 bytes at 3 bytes per pixel give 40 indices.
    out.indices.resize(image.pixels.size() / image.header.bytes_per_pixel());
    check(
        liq_write_remapped_image(result.get(), input.get(), out.indices.data(), out.indices.size()),
        name, "remapping");
    // Fetched after remapping, which may still adjust the palette. It belongs to the result, so
    // the colours are copied out before that is destroyed.
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        out.palette.push_back(
            Rgb{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    }
    return out;
}

}  // namespace pcxtool
