// What a loaded page looks like to the host: the bitmap depth and colour
// count that follow from the page's depth, and the colour table its palette
// is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/color_table.h"
#include "format/limits.h"
#include "format/pcx_header.h"

namespace pcxflt::format {

// One row of the depth table.
struct LoadDepth {
    int32_t bitsPerPixel;  // the bitmap's bits per pixel
    int32_t colorCount;    // palette entries: 0, 2, 4, 16 or 256
};

// depth = BitsPerPixel x NPlanes of the header:
//   1 -> 1 bit, 2 colours      2 -> 2 bits, 4 colours
//   3, 4 -> 4 bits, 16 colours  8 -> 8 bits, 256 colours
//   anything else (0, negative, 5-7, 9 and above) -> 24 bits, no palette.
[[nodiscard]] constexpr LoadDepth load_depth(int32_t depth) {
    switch (depth) {
        case 1: return {1, 2};
        case 2: return {2, 4};
        case 3:
        case 4: return {4, 16};
        case 8: return {8, 256};
        default: return {24, 0};
    }
}

// The table handed to HostCreatePalette: 256 entries of blue, green, red, 0.
using ColorTable = std::span<uint8_t, common::kColorTableSize>;

// Where the page lies in the file, as LocatePage reports it.
struct PageBounds {
    uint32_t start;  // the header's offset
    uint32_t end;    // just past the page: the next page's offset or the file size
};

// Listed DCX pages never start at offset 0 (an entry of 0 ends the list),
// and a plain PCX file's one page always does.
[[nodiscard]] constexpr bool is_dcx_page(PageBounds page) {
    return page.start != 0;
}

// True for the pages whose colours come from a trailing 256-colour palette:
// depth 8, unless Version 3 asks for the host's default palette.
[[nodiscard]] bool uses_trailing_palette(const PcxHeader& header);

// Fills `table` (all zero on entry) by the first rule that applies:
//   1. Version 3: the host's default palette for the bitmap depth;
//   2. 256 colours: the trailing palette right after the page's codes when
//      `afterCodes` gives that offset and a 0x0C marker and 768 bytes stand
//      there, else the one 769 bytes before the page end, else a grey ramp
//      when that is missing or cut short; the file is left at start + 128,
//      where the page data begins;
//   3. 16 colours, depth 3, Version 4: eight fixed colours;
//   4. 16 colours: the header palette;  5. 4 colours: its first 4 entries;
//   6. 2 colours: the two-colour rule (see load_palette.cpp);
//   7. no colours: nothing.
// Returns STATUS_OK, or ERR_FILE_SEEK when the seek to the palette at the
// page end fails. Only rule 2 moves the file position.
[[nodiscard]] int32_t BuildLoadPalette(int32_t handle, const PcxHeader& header, PageBounds page,
                                       std::optional<uint32_t> afterCodes, ColorTable table);

}  // namespace pcxflt::format
