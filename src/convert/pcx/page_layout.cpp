// Page layout and palette source in words.
#include "convert/pcx/page_layout.h"

#include "convert/report/json.h"

namespace pcxflt::convert {
namespace {

// Words a page's layout twice, as a phrase for people and as JSON members, both naming the palette
// through palette_kind_name. Only a count of exactly 1 stays singular: 0 gives "0 planes" and -1
// gives "-1 planes".
std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

const char* palette_kind_name(PaletteKind kind) {
    switch (kind) {
        case PaletteKind::Header: return "header";
        case PaletteKind::Trailing: return "trailing";
        case PaletteKind::Default: return "default";
        case PaletteKind::None: break;
    }
    // Reached for None and for a value outside the enum; without a default label, compilers can
    // warn when a new kind has no case.
    return "none";
}

std::string layout_text(const PageLayout& layout) {
    const std::string palette = layout.palette == PaletteKind::None
                                    ? "no palette"
                                    : std::string(palette_kind_name(layout.palette)) + " palette";
    return plural(layout.planes, "plane") + " of " + plural(layout.bitsPerPlane, "bit") +
           ", version " + std::to_string(layout.version) + ", encoding " +
           std::to_string(layout.encoding) + ", " + palette;
}

// The leading comma means the result must follow a member already written in an open object, which
// the caller closes.
std::string layout_json(const PageLayout& layout) {
    return ", \"planes\": " + std::to_string(layout.planes) +
           ", \"bits_per_plane\": " + std::to_string(layout.bitsPerPlane) +
           ", \"version\": " + std::to_string(layout.version) +
           ", \"encoding\": " + std::to_string(layout.encoding) +
           ", \"palette\": " + json_string(palette_kind_name(layout.palette));
}

}  // namespace pcxflt::convert
