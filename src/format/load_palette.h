// The colours of a loaded page: which palette it carries, decided once from
// its header, and the colour tables made from the header or from a
// trailing palette. Pure: filter/page_palette reads what the file holds.
#pragma once

#include <cstdint>
#include <span>

#include "common/color_table.h"
#include "format/limits.h"
#include "format/pcx_header.h"

namespace pcxflt::format {

// The table handed to HostCreatePalette: 256 entries of blue, green, red, 0.
using ColorTable = std::span<uint8_t, common::kColorTableSize>;

// The rules, the first that applies (colour counts from depth_table.h):
//   Version 3: the host's default palette for the bitmap depth;
//   256 colours: the trailing palette;
//   16 colours, depth 3, Version 4: eight fixed colours;
//   16 colours: the header palette;  4 colours: its first 4 entries;
//   2 colours: the two-colour rule (see load_palette.cpp);
//   no colours: none.
enum class LoadPalette {
    HostDefault,
    Trailing,
    FixedEight,
    HeaderColours,
    HeaderFour,
    TwoColours,
    None,
};

[[nodiscard]] LoadPalette choose_load_palette(const PcxHeader& header);

// True for the pages whose colours come from a trailing 256-colour palette.
[[nodiscard]] inline bool uses_trailing_palette(const PcxHeader& header) {
    return choose_load_palette(header) == LoadPalette::Trailing;
}

// The two-colour rule's first case: header entries 0 and 1 are equal
// (often both black), which writers meant as black and white rather than
// as two colours of their own.
[[nodiscard]] bool two_colours_are_black_white(const PcxHeader& header);

// Fills `table` (all zero on entry) for the palettes that the header alone
// gives; the host's default, the trailing palette and none leave it.
void fill_from_header(LoadPalette palette, const PcxHeader& header, ColorTable table);

// The 256 colours of a trailing palette, the 768 bytes behind its marker.
void fill_from_trailing(std::span<const uint8_t, kTrailingPaletteSize> rgb, ColorTable table);

// Lenient: what stands in for a trailing palette that is missing or cut
// short, rather than a failed load, since many writers omit it: a grey ramp.
void fill_grey_ramp(ColorTable table);

}  // namespace pcxflt::format
