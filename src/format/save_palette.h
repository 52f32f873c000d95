// Which palette a saved page carries, decided once from the target depth
// and the working bitmap; the header palette and the trailing palette both
// follow from that one decision.
#pragma once

#include <cstdint>
#include <span>

#include "format/limits.h"
#include "format/pcx_header.h"

namespace pcxflt::format {

// The palette entries of the host's palette record, behind its 8 bytes of
// the host's own: 256 entries of blue, green, red and an unused byte.
inline constexpr uint32_t kPaletteRecordEntriesSize = 1024;
using PaletteEntries = std::span<const uint8_t, kPaletteRecordEntriesSize>;

// The rules, the first that applies:
//   a 1-bit working bitmap, or a 1-bit target: the record's first two
//     entries in the header (and, at 8 bits, the trailing palette too);
//   4 bits from an 8-bit working bitmap: a grey ramp in the header;
//   4 bits: the record's first 16 entries in the header;
//   8 bits: all 256 entries in the trailing palette;
//   24 bits: no palette.
enum class SavePalette {
    None,
    TwoColours,
    TwoColoursAndTrailing,
    GreyRamp,
    HeaderColours,
    Trailing,
};

[[nodiscard]] SavePalette choose_save_palette(int32_t targetBits, int32_t workingBits);

// True when the palette is taken from the host's palette record, which the
// save then needs.
[[nodiscard]] bool reads_record(SavePalette palette);
// True when the page ends in the 0x0C marker and 768 bytes of colours.
[[nodiscard]] bool has_trailing_palette(SavePalette palette);

// Fills the header's 48-byte colour map. Returns true when the two-colour
// palette was white then black and has been swapped: every row byte must
// then be complemented before coding, so that each pixel keeps its colour.
// `entries` is read only when reads_record(palette).
[[nodiscard]] bool fill_header_palette(SavePalette palette, PaletteEntries entries,
                                       std::span<uint8_t, kColorMapSize> map);

// The 768 bytes behind the 0x0C marker: entries 0 to 255 as red, green, blue.
void trailing_palette(PaletteEntries entries, std::span<uint8_t, kTrailingPaletteSize> out);

}  // namespace pcxflt::format
