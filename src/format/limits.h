// The sizes the file format fixes, each with the reason it has that value.
#pragma once

#include <cstdint>

#include "pcxflt/filter.h"

namespace pcxflt::format {

// A PCX page header is always 128 bytes.
inline constexpr uint32_t kHeaderSize = 128;

// The directory is read as one block: the magic and 1024 entry words.
inline constexpr uint32_t kDirectoryBlockSize = DCX_BLOCK_SIZE;
// One directory lists at most 1023 pages: with the magic and the
// terminator that is exactly the 4100-byte block.
inline constexpr uint32_t kMaxPages = DCX_MAX_PAGES;
static_assert(kDirectoryBlockSize == 4100 && kMaxPages == 1023);

// The trailing 256-colour palette: marker byte 0x0C and 768 bytes of RGB.
inline constexpr uint8_t kTrailingPaletteMarker = 0x0C;
inline constexpr uint32_t kTrailingPaletteSize = 768;
inline constexpr uint32_t kTrailingPaletteOffsetFromEnd = 769;

}  // namespace pcxflt::format
