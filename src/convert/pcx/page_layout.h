// How a page is stored, from its header: planes and bits per plane,
// version, encoding, and where its colours come from (page_inspection.h finds
// them). fltInfo reports only the depth, and two 1-bit planes read the same
// as one packed 2-bit plane.
#pragma once

#include <string>

namespace pcxflt::convert {

// Where a loaded page takes its colours from:
//   Header    the 16-entry palette in the header (1 to 4 bits)
//   Trailing  the 256-colour palette after the coded data (8 bits)
//   Default   fixed colours: the host's palette (version 3), a grey ramp for
//             an 8-bit page without its palette, eight colours for three
//             1-bit planes of version 4, black and white for a 1-bit page
//             whose two header entries are equal
//   None      true colour: no palette
enum class PaletteKind { Header, Trailing, Default, None };

[[nodiscard]] const char* palette_kind_name(PaletteKind kind);

struct PageLayout {
    int planes = 0;        // NPlanes, signed
    int bitsPerPlane = 0;  // BitsPerPixel, signed
    int version = 0;
    int encoding = 0;
    PaletteKind palette = PaletteKind::None;
};

// "1 plane of 8 bits, version 5, encoding 1 (Run Length), trailing palette"
[[nodiscard]] std::string layout_text(const PageLayout& layout);

// ", \"planes\": 1, \"bits_per_plane\": 8, ..." for a JSON page object.
[[nodiscard]] std::string layout_json(const PageLayout& layout);

}  // namespace pcxflt::convert
