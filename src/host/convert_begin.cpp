// HostBeginConvert: checks the source bitmap, decides how each colour
// reaches the target depth (kept, renumbered, or the nearest standard
// colour) and sets up the working bitmap, palette record and row buffer.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/checked.h"
#include "common/color_table.h"
#include "host/conversion.h"
#include "host/export.h"
#include "host/pixel_access.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"

namespace pcxflt::host {
namespace {

bool is_source_depth(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24;
}

// Rows padded to 4 bytes, as HostInitBitmap lays them out.
std::optional<uint32_t> padded_bytes(int32_t width, int32_t bits) {
    const int64_t stride = pcxflt_row_stride(width, bits);
    if (stride > INT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(stride);
}

void put_entry(PaletteRecord& record, int index, Rgb colour) {
    common::store_color_entry(record.Entries[index], colour.r, colour.g, colour.b);
}

Rgb rgb_of_key(uint32_t key) {
    return Rgb{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
               static_cast<uint8_t>(key)};
}

// The source's colours: its palette object's table, or the standard
// palette of its depth; indices past the palette read as black.
void load_source_colours(const BitmapDesc& bitmap, Conversion& c) {
    uint8_t standard[common::kColorTableSize];
    const uint8_t* table = HostPaletteTable(bitmap.hPalette);
    if (table == nullptr) {
        HostDefaultPalette(standard, bitmap.BitsPerPixel);
        table = standard;
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = table + common::kColorTableEntrySize * i;
        c.sourceColours[i] =
            Rgb{e[common::kEntryRed], e[common::kEntryGreen], e[common::kEntryBlue]};
    }
}

// Which indices the picture uses: only those need a place in the target.
void used_indices(const BitmapDesc& bitmap, bool used[256]) {
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        const uint8_t* row = bitmap.pBits + static_cast<size_t>(y) * bitmap.BytesPerLine;
        for (int32_t x = 0; x < bitmap.Width; ++x)
            used[pixel_at(row, bitmap.BitsPerPixel, x)] = true;
    }
}

void plan_indexed_source(const BitmapDesc& bitmap, Conversion& c) {
    load_source_colours(bitmap, c);
    if (c.target == 24) {
        c.rule = PixelRule::ExpandIndex;
        return;
    }
    c.rule = PixelRule::MapIndex;
    const int capacity = 1 << c.target;
    bool used[256] = {};
    if (bitmap.BitsPerPixel <= c.target) {
        for (int i = 0; i < (1 << bitmap.BitsPerPixel); ++i) used[i] = true;
    } else {
        used_indices(bitmap, used);
    }
    int highest = 0;
    for (int i = 0; i < 256; ++i) {
        if (used[i]) highest = i;
    }
    // Every index fits: the picture keeps its indices and its palette.
    if (highest < capacity) {
        for (int i = 0; i < 256; ++i) c.indexMap[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < capacity; ++i) put_entry(c.palette, i, c.sourceColours[i]);
        return;
    }
    bool fits = true;
    for (int i = 0; i < 256 && fits; ++i) {
        const Rgb s = c.sourceColours[i];
        if (used[i]) fits = c.exact.insert(ColourSet::key(s.r, s.g, s.b), capacity);
    }
    if (fits) {
        // Few enough colours, under more indices: renumbered, still exact.
        c.exact.number_in_order();
        for (int i = 0; i < c.exact.count(); ++i)
            put_entry(c.palette, i, rgb_of_key(c.exact.colour(i)));
        for (int i = 0; i < 256; ++i) {
            const Rgb s = c.sourceColours[i];
            c.indexMap[i] = used[i] ? c.exact.index_of(ColourSet::key(s.r, s.g, s.b)) : 0;
        }
        return;
    }
    c.standard.load(c.target);
    for (int i = 0; i < capacity; ++i) put_entry(c.palette, i, c.standard.entry(i));
    for (int i = 0; i < 256; ++i) c.indexMap[i] = c.standard.nearest(c.sourceColours[i]);
}

void plan_truecolor_source(const BitmapDesc& bitmap, Conversion& c) {
    if (c.target == 24) {
        c.rule = PixelRule::CopyTriples;
        return;
    }
    const int capacity = 1 << c.target;
    bool fits = true;
    for (int32_t y = 0; y < bitmap.Height && fits; ++y) {
        const uint8_t* px = bitmap.pBits + static_cast<size_t>(y) * bitmap.BytesPerLine;
        for (int32_t x = 0; x < bitmap.Width && fits; ++x, px += 3) {
            fits = c.exact.insert(ColourSet::key(px[0], px[1], px[2]), capacity);
        }
    }
    if (fits) {
        c.rule = PixelRule::ExactColour;
        c.exact.number_in_order();
        for (int i = 0; i < c.exact.count(); ++i)
            put_entry(c.palette, i, rgb_of_key(c.exact.colour(i)));
        return;
    }
    c.rule = PixelRule::NearestColour;
    c.standard.load(c.target);
    for (int i = 0; i < capacity; ++i) put_entry(c.palette, i, c.standard.entry(i));
}

// The source as the conversion reads it, or the status that refuses it.
int32_t check_source(const BitmapDesc* bitmap, int32_t target) {
    if (bitmap == nullptr) return ERR_FILE_FORMAT;
    if (!is_source_depth(bitmap->BitsPerPixel) || !pcxflt_is_save_depth(target)) {
        return ERR_BITS_PER_PIXEL;
    }
    if (bitmap->Width < 1 || bitmap->Height < 1 || bitmap->pBits == nullptr) return ERR_FILE_FORMAT;
    if (bitmap->BytesPerLine < pcxflt_row_data_bytes(bitmap->Width, bitmap->BitsPerPixel)) {
        return ERR_FILE_FORMAT;
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace pcxflt::host

using pcxflt::host::Conversion;

extern "C" PCXHOST_EXPORT int32_t HostBeginConvert(BitmapDesc* bitmap, BitmapDesc** working,
                                                   int32_t bitsPerPixel, ConvertOptionsRec*,
                                                   uint8_t** rowBuffer, int32_t, uintptr_t,
                                                   uintptr_t, PaletteRecord** palette) {
    if (working == nullptr || rowBuffer == nullptr || palette == nullptr) return ERR_FILE_FORMAT;
    *working = nullptr;
    *rowBuffer = nullptr;
    *palette = nullptr;
    const int32_t checked = pcxflt::host::check_source(bitmap, bitsPerPixel);
    if (checked != STATUS_OK) return checked;
    const std::optional<uint32_t> stride = pcxflt::host::padded_bytes(bitmap->Width, bitsPerPixel);
    // The plane line is never longer than the padded row; the extra room
    // is for hosts that read the buffer as a PCX plane line.
    const std::optional<uint32_t> total =
        stride ? pcxflt::common::checked_add<uint32_t>(*stride + 4, sizeof(Conversion)) : stride;
    if (!total) return ERR_FILE_FORMAT;

    // calloc, not new: the library throws nothing; the row buffer starts
    // zeroed, so every byte of it is defined.
    void* block = std::calloc(*total, 1);
    if (block == nullptr) return ERR_NO_MEMORY;
    auto* c = new (block) Conversion{};
    c->sourceBits = bitmap->pBits;
    c->sourceStride = static_cast<uint32_t>(bitmap->BytesPerLine);
    c->sourceDepth = bitmap->BitsPerPixel;
    c->target = bitsPerPixel;
    c->rowBuffer = static_cast<uint8_t*>(block) + sizeof(Conversion);
    c->rowBufferSize = *stride + 4;

    BitmapDesc& w = c->working;
    w.Width = bitmap->Width;
    w.Height = bitmap->Height;
    w.BitsPerPixel = bitsPerPixel;
    w.BytesPerLine = static_cast<int32_t>(*stride);
    w.XResolution = bitmap->XResolution;
    w.YResolution = bitmap->YResolution;

    if (bitmap->BitsPerPixel == 24) {
        pcxflt::host::plan_truecolor_source(*bitmap, *c);
    } else {
        pcxflt::host::plan_indexed_source(*bitmap, *c);
    }
    *working = &c->working;
    *rowBuffer = c->rowBuffer;
    *palette = &c->palette;
    return STATUS_OK;
}
