// Where a page's coded data ends. The module hands out rows of zeros once
// a page's data runs out, by design, so the library finds out itself
// whether a page was cut short: the codec's code-extent scan (src/codec/
// code_extent.h) counts what the page's codes expand to without decoding
// them into rows, by the rule the decoder takes them by (page_inspection.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "convert/pcx/page_directory.h"

namespace pcxflt::convert {

struct CodedExtent {
    uint64_t dataEnd = 0;          // just past the last code byte that the rows take
    uint64_t end = 0;              // data_end, or past a trailing palette right behind it
    uint64_t decoded = 0;          // bytes of the rows that the data fills
    bool trailingPalette = false;  // an 8-bit page's 0x0C and 768 bytes follow the data
    // An 8-bit page without its palette right behind the data: the load
    // looks for its colours in the page's last 769 bytes, which must stay.
    bool paletteAtPageEnd = false;
    bool cut = false;           // the page ends before its rows do
    int32_t rows = 0;           // the page's rows, from its header
    int32_t firstShortRow = 0;  // when cut: the first row the data does not fill, from 0
};

// The first row the data does not complete (from 0), or nothing when the
// data completes every row.
[[nodiscard]] std::optional<int32_t> first_row_without_data(const CodedExtent& extent);

// Scans the page in `range` of the file `path` (of `fileSize` bytes): the
// data runs from behind the page's header to the page's end, and runs are
// carried across plane lines and rows, as the decoder carries them. Pages
// with Encoding 0 store their lines as they stand. Nothing when the page
// has no PCX header to go by.
[[nodiscard]] std::optional<CodedExtent> find_coded_extent(const std::string& path,
                                                           const PageRange& range,
                                                           uint64_t fileSize);

// The bytes inside the page's range after its coded data (and palette):
// left there by replaced or deleted pages, or padding.
[[nodiscard]] uint64_t unlisted_after(const CodedExtent& extent, const PageRange& range);

// For listings: "coded data to byte 6472, 0 bytes unlisted after it", or
// "cut short: data ends in row 4 of 6".
[[nodiscard]] std::string extent_text(const CodedExtent& extent, const PageRange& range);

// The extent's fields for a JSON page object, each with a leading ", ":
// "coded_end", "unlisted_after", for a cut page "data_ends_in_row", and
// "first_row_without_data" (from 0, null when every row is complete).
[[nodiscard]] std::string extent_json(const CodedExtent& extent, const PageRange& range);

// "page 2 is cut short: its data ends in row 4 of 6; ..." for a cut page,
// nothing otherwise.
[[nodiscard]] std::optional<std::string> cut_warning(const CodedExtent& extent, uint32_t page,
                                                     bool dcx);

}  // namespace pcxflt::convert
