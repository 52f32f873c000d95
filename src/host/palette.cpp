// Palette objects: the opaque handles a load stores in BitmapDesc.hPalette.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/color_table.h"
#include "host/export.h"
#include "pcxflt/host.h"

using pcxflt::common::kColorTableEntries;
using pcxflt::common::kColorTableSize;

// Always a full 256-entry table, zeros after the last entry, so a host can
// look up any 8-bit index without checking the count first.
struct HostPaletteObject {
    int32_t count;
    uint8_t table[kColorTableSize];
};

extern "C" PCXHOST_EXPORT HostPalette HostCreatePalette(const uint8_t* colorTable, int32_t count) {
    if (count < 0) count = 0;
    if (count > static_cast<int32_t>(kColorTableEntries)) {
        count = static_cast<int32_t>(kColorTableEntries);
    }
    if (colorTable == nullptr && count > 0) return nullptr;
    // calloc, not new: the library throws nothing, and the zero tail comes free.
    auto* palette = static_cast<HostPaletteObject*>(std::calloc(1, sizeof(HostPaletteObject)));
    if (palette == nullptr) return nullptr;
    palette->count = count;
    if (count > 0) std::memcpy(palette->table, colorTable, static_cast<size_t>(count) * 4);
    return palette;
}

extern "C" PCXHOST_EXPORT void HostDeletePalette(HostPalette palette) {
    std::free(palette);
}

extern "C" PCXHOST_EXPORT int32_t HostPaletteCount(HostPalette palette) {
    return palette != nullptr ? palette->count : 0;
}

extern "C" PCXHOST_EXPORT const uint8_t* HostPaletteTable(HostPalette palette) {
    return palette != nullptr ? palette->table : nullptr;
}
