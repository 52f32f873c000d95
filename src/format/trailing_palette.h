// Where the load finds a page's trailing 256-colour palette: the 0x0C
// marker and 768 bytes of red, green, blue that follow the codes of the
// pages that use one (uses_trailing_palette in load_palette.h). Two places
// are looked in, and the first that holds the marker is taken:
//   1. in a DCX page, right behind the page's codes, when the marker and
//      its 768 bytes end within the page: a replaced or deleted page leaves
//      its bytes unlisted behind the page before it, so that page's end
//      lies past its palette;
//   2. the page's last 769 bytes (a plain PCX file's last 769).
// When neither holds it, a grey ramp stands in (fill_grey_ramp); a page
// that ends before byte 769 of its file has no place 2, and its load fails.
#pragma once

#include <cstdint>

#include "format/limits.h"

namespace pcxflt::format {

// Place 1 is looked in for pages of a DCX file only: they start behind
// the directory, never at offset 0.
[[nodiscard]] constexpr bool looks_behind_codes(uint32_t pageStart) {
    return pageStart != 0;
}

// The marker and the 768 bytes right behind codes that end at `codesEnd`
// lie within a page that ends at `pageEnd`.
[[nodiscard]] constexpr bool palette_fits_behind_codes(uint64_t codesEnd, uint64_t pageEnd) {
    return codesEnd + kTrailingPaletteOffsetFromEnd <= pageEnd;
}

// Where place 2's marker stands, as the load's 32-bit seek takes it: a
// page end below 769 wraps to a negative offset, which no seek reaches.
[[nodiscard]] constexpr int32_t palette_marker_at_page_end(uint32_t pageEnd) {
    return static_cast<int32_t>(pageEnd - kTrailingPaletteOffsetFromEnd);
}

}  // namespace pcxflt::format
