// HostConvertRows and HostEndConvert: one source row at the target depth,
// by the rule HostBeginConvert chose; and the release of the conversion.
#include <cstdlib>
#include <cstring>

#include "host/conversion.h"
#include "host/export.h"
#include "host/pixel_access.h"
#include "pcxflt/host.h"

namespace pcxflt::host {
namespace {

// Expects `out` zeroed, and `in` to be the start of a source row that still holds what
// HostBeginConvert scanned.
void convert_row(const Conversion& c, const uint8_t* in, uint8_t* out) {
    const int32_t width = c.working.Width;
    switch (c.rule) {
        case PixelRule::MapIndex:
            for (int32_t x = 0; x < width; ++x) {
                // With more source indices than the target holds, indexMap covers just those the
                // picture uses when an exact mapping fits; the others map to 0.
                put_pixel(out, c.target, x, c.indexMap[pixel_at(in, c.sourceDepth, x)]);
            }
            break;
        case PixelRule::ExpandIndex:
            // `out` moves on 3 bytes a pixel while `in` stays at the row start, because pixel_at
            // finds the pixel from x.
            for (int32_t x = 0; x < width; ++x, out += 3) {
                const Rgb colour = c.sourceColours[pixel_at(in, c.sourceDepth, x)];
                out[0] = colour.r;
                out[1] = colour.g;
                out[2] = colour.b;
            }
            break;
        // Copies the pixels without the row padding: at width 5 that is 15 bytes, and byte 16 of
        // the padded row stays zero.
        case PixelRule::CopyTriples: std::memcpy(out, in, 3 * static_cast<size_t>(width)); break;
        case PixelRule::ExactColour:
            for (int32_t x = 0; x < width; ++x, in += 3) {
                // index_of cannot report a miss; it relies on HostBeginConvert having inserted
                // every pixel's colour.
                put_pixel(out, c.target, x, c.exact.index_of(ColourSet::key(in[0], in[1], in[2])));
            }
            break;
        case PixelRule::NearestColour:
            for (int32_t x = 0; x < width; ++x, in += 3) {
                put_pixel(out, c.target, x, c.standard.nearest(Rgb{in[0], in[1], in[2]}));
            }
            break;
    }
}

}  // namespace
}  // namespace pcxflt::host

using pcxflt::host::Conversion;

extern "C" PCXHOST_EXPORT int32_t HostConvertRows(BitmapDesc*, BitmapDesc* working,
                                                  uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                                                  uint32_t, uintptr_t, uintptr_t, PaletteRecord*) {
    if (working == nullptr || rowBuffer == nullptr) return ERR_FILE_FORMAT;
    const Conversion& c = *pcxflt::host::conversion_of(working);
    // The buffer must be the one from HostBeginConvert, since rowBufferSize describes no other.
    if (rowBuffer != c.rowBuffer || rowIndex < 0 || rowIndex >= working->Height) {
        return ERR_FILE_FORMAT;
    }
    // Zeroed first: the packers OR pixels in, the bytes after the row stay
    // defined, and the save may have complemented the previous row here.
    std::memset(rowBuffer, 0, c.rowBufferSize);
    // Widened before multiplying: row 40000 at a stride of 120000 starts at byte 4,800,000,000,
    // past 32 bits. No position is kept between calls, so rows may come in any order.
    pcxflt::host::convert_row(c, c.sourceBits + static_cast<size_t>(rowIndex) * c.sourceStride,
                              rowBuffer);
    return STATUS_OK;
}

extern "C" PCXHOST_EXPORT int32_t HostEndConvert(BitmapDesc*, BitmapDesc** working,
                                                 ConvertOptionsRec*, uint8_t** rowBuffer,
                                                 PaletteRecord** palette) {
    if (working != nullptr && *working != nullptr) {
        Conversion* c = pcxflt::host::conversion_of(*working);
        // Placement new in a calloc block calls for an explicit destructor and free, not delete;
        // the row buffer goes with the block.
        c->~Conversion();
        std::free(c);
    }
    // Clearing the caller's pointer lets a repeated call find null and free nothing twice.
    if (working != nullptr) *working = nullptr;
    if (rowBuffer != nullptr) *rowBuffer = nullptr;
    if (palette != nullptr) *palette = nullptr;
    return STATUS_OK;
}
