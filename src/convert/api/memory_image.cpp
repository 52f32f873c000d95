// Checking a caller's image and copying it into rows.
#include "convert/api/memory_image.h"

#include <algorithm>

#include "convert/raster/over_white.h"
#include "convert/raster/pixel_pack.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Checks an image described by a caller's struct and copies it into an Image of its own, so the
// caller's memory is not needed afterwards. import_image tests the size, resolution, format,
// pointer, stride and pixel limit before it reserves memory, then fills the header, then copies
// row by row. Indices are checked against the palette last, on the finished copy. Failures are
// thrown as UsageError under the name that image_name gives.
size_t row_bytes_of(const PcxConvImage& image) {
    const auto width = static_cast<size_t>(image.width);
    switch (image.format) {
        case PCXCONV_PIXELS_INDEX1: return (width + 7) / 8;
        case PCXCONV_PIXELS_INDEX8:
        case PCXCONV_PIXELS_GREY8: return width;
        case PCXCONV_PIXELS_RGB24: return 3 * width;
        case PCXCONV_PIXELS_RGBA32: return 4 * width;
        default: break;
    }
    throw UsageError("image format " + std::to_string(image.format) +
                     " is none of PCXCONV_PIXELS_INDEX1, INDEX8, GREY8, RGB24 or RGBA32");
}

std::vector<Rgb> palette_of(const PcxConvImage& image, uint32_t most) {
    const std::string name = image_name(image);
    if (image.palette == nullptr) throw UsageError(name + ": an indexed image needs a palette");
    // `most` is what the format's indices can reach: 2 entries for one bit, 256 for eight.
    if (image.paletteSize < 1 || image.paletteSize > most) {
        throw UsageError(name + ": a palette of " + std::to_string(image.paletteSize) +
                         " entries; this image takes 1 to " + std::to_string(most));
    }
    std::vector<Rgb> palette;
    for (uint32_t i = 0; i < image.paletteSize; ++i) {
        // Entries are three bytes, R, G, B, without padding, so entry 2 starts at byte 6.
        const uint8_t* e = image.palette + 3 * static_cast<size_t>(i);
        palette.push_back(Rgb{e[0], e[1], e[2]});
    }
    return palette;
}

// Indices with no colour are an error, as a palette PNG's are.
void check_indices(const PcxConvImage& image, const Image& out) {
    // Dereferencing the result needs at least one pixel, which import_image ensures by refusing
    // widths and heights below 1.
    const uint8_t highest = *std::max_element(out.pixels.begin(), out.pixels.end());
    // Indices count from 0, so a palette of 4 entries takes 0 to 3 and index 4 is refused.
    if (highest >= out.header.palette.size()) {
        throw UsageError(image_name(image) + ": index " + std::to_string(highest) +
                         " lies past the palette's " +
                         std::to_string(out.header.palette.size()) + " entries");
    }
}

}  // namespace

std::string image_name(const PcxConvImage& image) {
    return image.name != nullptr ? image.name : "image";
}

std::shared_ptr<const Image> import_image(const PcxConvImage& image, uint64_t maxPixels) {
    const std::string name = image_name(image);
    if (image.width < 1 || image.height < 1) {
        throw UsageError(name + ": an image of " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " pixels holds none");
    }
    if (image.xDpi < 0 || image.yDpi < 0) {
        // The smaller of the two is shown, which is certain to be a negative one.
        throw UsageError(name + ": a resolution is 0 (unknown) or more, not " +
                         std::to_string(std::min(image.xDpi, image.yDpi)));
    }
    // This also throws for an unknown format, so the switches below can let their default cases
    // stand for the known formats they do not name.
    const size_t rowBytes = row_bytes_of(image);
    if (image.pixels == nullptr) throw UsageError(name + ": the image has no pixels (NULL)");
    // Rows may be further apart than they are long, but not closer: 10 pixels of INDEX1 take (10 +
    // 7) / 8 = 2 bytes, so a stride of 1 is refused.
    if (image.stride < rowBytes) {
        throw UsageError(name + ": rows " + std::to_string(image.stride) +
                         " bytes apart cannot hold " + std::to_string(rowBytes) + " bytes each");
    }
    // Comes before the copy is allocated, so an image over the limit costs no memory.
    check_pixel_limit(name.c_str(), image.width, image.height, maxPixels);

    auto out = std::make_shared<Image>();
    ImageHeader& h = out->header;
    h.width = image.width;
    h.height = image.height;
    h.xDpi = image.xDpi;
    h.yDpi = image.yDpi;
    switch (image.format) {
        case PCXCONV_PIXELS_INDEX1:
            h.depth = 1;
            if (image.palette == nullptr) {
                // Without a palette a 0 bit is black and a 1 bit is white, and nativePalette is
                // left unset, because these colours did not come from the caller.
                h.palette = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
            } else {
                h.palette = palette_of(image, 2);
                h.nativePalette = true;
            }
            break;
        case PCXCONV_PIXELS_INDEX8:
            h.depth = 8;
            h.palette = palette_of(image, 256);
            h.nativePalette = true;
            break;
        case PCXCONV_PIXELS_GREY8:
            h.depth = 8;
            // The ramp has an entry for all 256 levels, so the grey bytes serve as indices
            // unchanged. It is not marked native, which lets the depth follow the levels in use.
            h.palette = grey_ramp(256);
            break;
        // RGB24 and RGBA32 both end up as three bytes per pixel, the latter losing its alpha in
        // the copy below.
        default: h.depth = kTrueColorDepth; break;
    }
    out->pixels.resize(image_bytes(name.c_str(), h.row_bytes(), h.height));
    for (int32_t y = 0; y < h.height; ++y) {
        // Widened before multiplying, so the offset of a late row in a large image does not
        // overflow 32 bits.
        const uint8_t* in = image.pixels + static_cast<size_t>(y) * image.stride;
        uint8_t* row = out->row(y);
        switch (image.format) {
            case PCXCONV_PIXELS_INDEX1: unpack_indices(in, 1, h.width, row); break;
            case PCXCONV_PIXELS_RGBA32:
                for (int32_t x = 0; x < h.width; ++x, in += 4) {
                    // `row` moves one byte per channel while `in` stays on the pixel until its
                    // three colours are mixed with the alpha in byte 3.
                    for (int c = 0; c < 3; ++c) *row++ = over_white(in[c], in[3]);
                }
                break;
            // INDEX8, GREY8 and RGB24 are already laid out as wanted; copying rowBytes rather than
            // the stride leaves the caller's padding out.
            default: std::copy(in, in + rowBytes, row); break;
        }
    }
    if (h.indexed()) check_indices(image, *out);
    if (image.format == PCXCONV_PIXELS_RGBA32) {
        note(name, "transparency composited onto white", MessageKind::AlphaComposited);
    }
    return out;
}

}  // namespace pcxflt::convert
