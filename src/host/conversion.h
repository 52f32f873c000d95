// The state of one save conversion by HostBeginConvert / HostConvertRows /
// HostEndConvert: one heap block, the row buffer right behind it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/colour_set.h"
#include "host/nearest_colour.h"
#include "pcxflt/filter.h"

namespace pcxflt::host {

// How a source pixel becomes a target pixel.
enum class PixelRule {
    MapIndex,      // indexed source to indexed target, through indexMap
    ExpandIndex,   // indexed source to 24 bits, through sourceColours
    CopyTriples,   // 24 bits to 24 bits
    ExactColour,   // 24 bits to indexed, every colour in `exact`
    NearestColour  // 24 bits to indexed, the standard palette's nearest
};

struct Conversion {
    // First, so that the working-bitmap pointer the save hands back to
    // HostConvertRows and HostEndConvert is the address of the whole state.
    BitmapDesc working;
    PaletteRecord palette;

    const uint8_t* sourceBits;
    uint32_t sourceStride;
    int32_t sourceDepth;
    int32_t target;
    PixelRule rule;
    uint8_t* rowBuffer;
    uint32_t rowBufferSize;

    uint8_t indexMap[256];
    Rgb sourceColours[256];
    ColourSet exact;
    StandardPalette standard;
};
static_assert(std::is_standard_layout_v<Conversion>);

inline Conversion* conversion_of(BitmapDesc* working) {
    // The working bitmap is the first member of a standard-layout record.
    return reinterpret_cast<Conversion*>(working);
}

}  // namespace pcxflt::host
