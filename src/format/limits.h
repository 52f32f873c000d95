// Every size limit of the module, each with the reason it has that value.
#pragma once

#include <cstdint>

namespace pcxflt::format {

// A PCX page header is always 128 bytes.
inline constexpr uint32_t kHeaderSize = 128;

// The directory is read as one block: the magic and 1024 entry words.
inline constexpr uint32_t kDirectoryBlockSize = 4100;
// One directory lists at most 1023 pages: with the magic and the
// terminator that is exactly the 4100-byte block.
inline constexpr uint32_t kMaxPages = 1023;
// An empty directory (magic and terminator) is 8 bytes long.
inline constexpr uint32_t kEmptyDirectoryLength = 8;

// The trailing 256-colour palette: marker byte 0x0C and 768 bytes of RGB.
inline constexpr uint8_t kTrailingPaletteMarker = 0x0C;
inline constexpr uint32_t kTrailingPaletteSize = 768;
inline constexpr uint32_t kTrailingPaletteOffsetFromEnd = 769;

// Colour tables handed to the host: 256 entries of 4 bytes (B, G, R, 0).
inline constexpr uint32_t kColorTableEntries = 256;
inline constexpr uint32_t kColorTableSize = 1024;

// Slack after the load's line buffers: the host reads whole rows and the
// merge rules write whole groups, so a little room keeps both inside.
inline constexpr uint32_t kRowBufferSlack = 20;
inline constexpr uint32_t kPlaneBufferSlack = 8;

// The load's input block shrinks in steps of 1 KiB when memory is short.
inline constexpr int32_t kInputShrinkStep = 1024;

// Page placement moves data through a buffer of up to 32 KiB, shrinking by
// 1 KiB when memory is short (32 tries in all).
inline constexpr uint32_t kCopyBufferMax = 32768;
inline constexpr uint32_t kCopyBufferStep = 1024;

// A run-length count byte holds at most 63 repeats.
inline constexpr uint32_t kMaxRun = 63;

}  // namespace pcxflt::format
