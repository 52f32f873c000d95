// Colour reduction: libimagequant chooses the palette from a histogram of
// the image (of every few rows on large pictures), the library maps the
// pixels to it on all cores (palette_remap.h). The image reaches the quantizer
// through a row callback, so no RGBA copy of the whole image is made.
#include "convert/colour/quantize.h"

#include <libimagequant.h>

#include <memory>

#ifdef PCXTOOL_HAVE_OPENMP
#include <omp.h>
#endif

#include "convert/colour/palette_remap.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Above this many pixels the histogram is taken from evenly spread rows
// holding about this many: the palette hardly changes, the time does.
constexpr uint64_t kHistogramPixels = uint64_t{1} << 21;
// libimagequant's speed from 1 (slowest, best) to 10: 8 keeps nearly all of
// the palette's quality at a small fraction of the default's time.
constexpr int kQuantizerSpeed = 8;

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};

// Row y of the image as RGB.
void rgb_row(const Image& image, int32_t y, uint8_t* out) {
    const uint8_t* px = image.row(y);
    const auto n = static_cast<size_t>(image.header.width);
    if (!image.header.indexed()) {
        std::copy(px, px + 3 * n, out);
        return;
    }
    const std::vector<Rgb>& palette = image.header.palette;
    for (size_t x = 0; x < n; ++x) {
        const Rgb c = px[x] < palette.size() ? palette[px[x]] : Rgb{};
        out[3 * x] = c.r;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.b;
    }
}

struct Sampled {
    const Image* image;
    int32_t step;  // every step-th row of the image
};

// Rows as RGBA for the quantizer. It may call this from several of its own
// threads at once; the function only reads the image.
void rgba_row(liq_color rowOut[], int row, int width, void* user) {
    const Sampled& s = *static_cast<const Sampled*>(user);
    const Image& image = *s.image;
    const uint8_t* px = image.row(row * s.step);
    const auto n = static_cast<size_t>(width);
    if (image.header.indexed()) {
        const std::vector<Rgb>& palette = image.header.palette;
        for (size_t x = 0; x < n; ++x) {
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

Quantized quantize(const Image& image, int maxColours, Dither dither, unsigned threads,
                   const std::string& name) {
#ifdef PCXTOOL_HAVE_OPENMP
    // The quantizer's own threads only see the sampled histogram, which one
    // thread handles in a fraction of a second; on a busy machine its
    // spinning threads cost more than they bring.
    omp_set_num_threads(1);
#endif
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr) throw ToolError(name, "out of memory");
    check(liq_set_max_colors(attr.get(), maxColours), name, "colour count");
    check(liq_set_speed(attr.get(), kQuantizerSpeed), name, "speed");

    const auto pixels =
        static_cast<uint64_t>(image.header.width) * static_cast<uint64_t>(image.header.height);
    Sampled sampled{&image, 1};
    if (pixels > kHistogramPixels) {
        sampled.step = static_cast<int32_t>((pixels + kHistogramPixels - 1) / kHistogramPixels);
    }
    const int32_t rows = (image.header.height + sampled.step - 1) / sampled.step;
    std::unique_ptr<liq_image, LiqDeleter> input(
        liq_image_create_custom(attr.get(), rgba_row, &sampled, image.header.width, rows, 0));
    if (!input) throw ToolError(name, "colour reduction cannot take this image");
    std::unique_ptr<liq_histogram, LiqDeleter> histogram(liq_histogram_create(attr.get()));
    if (!histogram) throw ToolError(name, "out of memory");
    check(liq_histogram_add_image(histogram.get(), attr.get(), input.get()), name, "histogram");

    liq_result* raw = nullptr;
    check(liq_histogram_quantize(histogram.get(), attr.get(), &raw), name, "palette");
    std::unique_ptr<liq_result, LiqDeleter> result(raw);

    Quantized out;
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        out.palette.push_back(
            Rgb{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    }
    if (out.palette.empty()) throw ToolError(name, "colour reduction gave no colours");
    out.indices.resize(image.pixels.size() / image.header.bytes_per_pixel());
    remap_to_palette(
        image.header.width, image.header.height,
        [&image](int32_t y, uint8_t* rgb) { rgb_row(image, y, rgb); }, out.palette,
        dither == Dither::FloydSteinberg, threads, out.indices.data());
    return out;
}

}  // namespace pcxflt::convert
