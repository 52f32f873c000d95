// Colour tables as the host takes and gives them: 256 entries of 4 bytes,
// blue, green, red, 0. The host library, the load's palettes and the save's
// palette record all use this layout; file palettes store red, green, blue.
#pragma once

#include <cstdint>

namespace pcxflt::common {

inline constexpr uint32_t kColorTableEntries = 256;
inline constexpr uint32_t kColorTableEntrySize = 4;
inline constexpr uint32_t kColorTableSize = kColorTableEntries * kColorTableEntrySize;
static_assert(kColorTableSize == 1024);

// Where each component sits in an entry.
inline constexpr uint32_t kEntryBlue = 0;
inline constexpr uint32_t kEntryGreen = 1;
inline constexpr uint32_t kEntryRed = 2;

// Writes one entry: blue, green, red and the 0 behind them.
inline void store_color_entry(uint8_t* entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry[kEntryBlue] = blue;
    entry[kEntryGreen] = green;
    entry[kEntryRed] = red;
    entry[3] = 0;
}

}  // namespace pcxflt::common
