// The header that a save writes, and the sizes that follow from the page.
// Pure functions: the save driver gathers the values, these lay them out.
// The palettes are in save_palette.h.
#pragma once

#include <cstdint>
#include <span>

#include "format/pcx_header.h"
#include "format/save_palette.h"

namespace pcxflt::format {

// The most bytes a saved page can take: the header, `rows` rows of coded
// plane lines (a line codes to at most twice its length) and, at 8 bits,
// the trailing palette with its marker.
[[nodiscard]] uint64_t max_page_bytes(int32_t targetBits, int32_t width, int32_t rows);

// What the header is built from: the target depth and the working bitmap
// that the host's conversion returned.
struct SavePage {
    int32_t targetBits = 0;   // 1, 4, 8 or 24
    int32_t workingBits = 0;  // the working bitmap's BitsPerPixel
    int32_t width = 0;        // the working bitmap's Width
    int32_t height = 0;       // the working bitmap's Height
    int32_t xResolution = 0;
    int32_t yResolution = 0;
};

// True when the page fits the header's signed 16-bit fields (the plane
// line's length is pcxflt_plane_line_length of pcxflt/layout.h): XMax = width
// - 1, YMax = height - 1 and BytesPerLine. Widths below 1 and heights below
// 0 are not pages. The module's own reader takes these fields as signed, so
// a page that does not fit would read back wrong or not at all.
[[nodiscard]] bool fits_header(const SavePage& page);

struct SaveHeader {
    PcxHeader header;
    // Set when the two-colour palette was white then black and has been
    // swapped: every row byte must then be complemented before coding, so
    // that each pixel keeps its colour under the swapped palette.
    bool invert = false;
};

// The header for `page` with the header palette of `palette`. `entries`
// is read only when reads_record(palette) (it may be any span, e.g. of a
// zeroed record, otherwise).
[[nodiscard]] SaveHeader build_save_header(const SavePage& page, SavePalette palette,
                                           PaletteEntries entries);

}  // namespace pcxflt::format
