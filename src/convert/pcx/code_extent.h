// Where a page's coded data ends. The module hands out rows of zeros once
// the file runs out, by design, so pcxtool finds out itself whether a page
// was cut short: it walks the page's code bytes, counting what each run
// expands to, without decoding into rows. The module's own scan of the
// same codes (src/codec/code_extent.h) is not part of its interface, and
// pcxtool sees only the public headers, so the rule of how far a run's
// codes reach is written a second time, in code_walk.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "convert/pcx/pcx_probe.h"

namespace pcxflt::convert {

struct CodedExtent {
    uint64_t dataEnd = 0;          // just past the last code byte that the rows take
    uint64_t end = 0;              // data_end, or past a trailing palette right behind it
    bool trailingPalette = false;  // an 8-bit page's 0x0C and 768 bytes follow the data
    // An 8-bit page without its palette right behind the data: its colours
    // are taken from the page's last 769 bytes, which must stay there.
    bool paletteAtPageEnd = false;
    bool cut = false;           // the file ends before the rows do
    int32_t rows = 0;           // the page's rows, from its header
    int32_t firstShortRow = 0;  // when cut: the first row the data does not fill, from 0
};

// Scans the page in `range` of the file `path` (of `fileSize` bytes). The
// decoder reads on from the page's start for as long as the rows need,
// past the page's end if need be, so the scan does too; runs are carried
// across plane lines and rows, as the decoder carries them. Pages with
// Encoding 0 store their lines as they stand. Nothing when the page has no
// PCX header to go by.
[[nodiscard]] std::optional<CodedExtent> find_coded_extent(const std::string& path,
                                                           const PageRange& range,
                                                           uint64_t fileSize);

// The page's planes as its header gives them.
struct PlaneLayout {
    int bitsPerPlane = 0;
    int planes = 0;
};
[[nodiscard]] std::optional<PlaneLayout> plane_layout(const std::string& path,
                                                      const PageRange& range);

// The bytes inside the page's range after its coded data (and palette):
// left there by replaced or deleted pages, or padding.
[[nodiscard]] uint64_t unlisted_after(const CodedExtent& extent, const PageRange& range);

// For listings: "coded data to byte 6472, 0 bytes unlisted after it", or
// "cut short: data ends in row 4 of 6".
[[nodiscard]] std::string extent_text(const CodedExtent& extent, const PageRange& range);

// The extent's fields for a JSON page object, each with a leading ", ":
// "coded_end", "unlisted_after", and for a cut page "data_ends_in_row".
[[nodiscard]] std::string extent_json(const CodedExtent& extent, const PageRange& range);

// "page 2 is cut short: its data ends in row 4 of 6; ..." for a cut page,
// nothing otherwise.
[[nodiscard]] std::optional<std::string> cut_warning(const CodedExtent& extent, uint32_t page,
                                                     bool dcx);

}  // namespace pcxflt::convert
