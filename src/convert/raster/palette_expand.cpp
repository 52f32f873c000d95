// Table-driven palette expansion: one table look-up and one fixed-size copy
// per packed byte. The copy size is a template parameter so that it becomes
// a few plain stores.
#include "convert/raster/palette_expand.h"

#include <cstring>

namespace pcxflt::convert {
namespace {

template <size_t Chunk>
void expand_bytes(const uint8_t* packed, size_t bytes, const uint8_t* table, uint8_t* out) {
    for (size_t i = 0; i < bytes; ++i, out += Chunk) {
        std::memcpy(out, table + packed[i] * Chunk, Chunk);
    }
}

// 8-bit indices to RGB: four-byte stores of (r, g, b, 0) overlap by one
// byte, which the next pixel overwrites; the last pixel is copied exactly.
void expand_rgb8(const uint8_t* indices, size_t width, const uint8_t* table, const uint32_t* words,
                 uint8_t* out) {
    for (size_t x = 0; x + 1 < width; ++x) std::memcpy(out + 3 * x, &words[indices[x]], 4);
    if (width > 0) std::memcpy(out + 3 * (width - 1), table + 3 * indices[width - 1], 3);
}

}  // namespace

PaletteExpander::PaletteExpander(const std::vector<Rgb>& colours, int depth, int channels)
    : depth_(depth),
      pixelsPerByte_(static_cast<size_t>(8 / depth)),
      chunk_(pixelsPerByte_ * static_cast<size_t>(channels)),
      table_(256 * chunk_) {
    const auto mask = static_cast<unsigned>((1u << depth) - 1);
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint8_t* chunk = table_.data() + byte * chunk_;
        for (size_t k = 0; k < pixelsPerByte_; ++k) {
            const auto shift = static_cast<unsigned>(8 - depth * static_cast<int>(k + 1));
            const size_t index = (byte >> shift) & mask;
            const Rgb c = index < colours.size() ? colours[index] : Rgb{};
            uint8_t* px = chunk + k * static_cast<size_t>(channels);
            px[0] = c.r;
            if (channels == 3) {
                px[1] = c.g;
                px[2] = c.b;
            }
        }
    }
    if (depth == 8 && channels == 3) {
        words_.assign(256, 0);
        for (size_t i = 0; i < 256; ++i) std::memcpy(&words_[i], table_.data() + 3 * i, 3);
    }
}

void PaletteExpander::expand(const uint8_t* packed, int32_t width, uint8_t* out) const {
    const auto n = static_cast<size_t>(width);
    const uint8_t* table = table_.data();
    if (depth_ == 8 && chunk_ == 3) {
        expand_rgb8(packed, n, table, words_.data(), out);
        return;
    }
    const size_t whole = n / pixelsPerByte_;
    switch (chunk_) {
        case 1: expand_bytes<1>(packed, whole, table, out); break;
        case 2: expand_bytes<2>(packed, whole, table, out); break;
        case 4: expand_bytes<4>(packed, whole, table, out); break;
        case 6: expand_bytes<6>(packed, whole, table, out); break;
        case 8: expand_bytes<8>(packed, whole, table, out); break;
        case 12: expand_bytes<12>(packed, whole, table, out); break;
        default: expand_bytes<24>(packed, whole, table, out); break;
    }
    // The last byte's leading pixels, when the width leaves a part byte.
    const size_t rest = n - whole * pixelsPerByte_;
    if (rest > 0) {
        const size_t bytesPerPixel = chunk_ / pixelsPerByte_;
        std::memcpy(out + whole * chunk_, table + packed[whole] * chunk_, rest * bytesPerPixel);
    }
}

}  // namespace pcxflt::convert
