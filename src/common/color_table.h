// Colour tables as the host takes and gives them: 256 entries of 4 bytes,
// blue, green, red, 0. The host library, the load's palettes and the save's
// palette record all use this layout.
#pragma once

#include <cstdint>

namespace pcxflt::common {

inline constexpr uint32_t kColorTableEntries = 256;
inline constexpr uint32_t kColorTableEntrySize = 4;
inline constexpr uint32_t kColorTableSize = kColorTableEntries * kColorTableEntrySize;
static_assert(kColorTableSize == 1024);

}  // namespace pcxflt::common
