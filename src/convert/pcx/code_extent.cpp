// Where a page's codes end, in words and in JSON.
#include "convert/pcx/code_extent.h"

namespace pcxflt::convert {

// firstShortRow means something only when cut is set; its default 0 is also a valid row, hence the
// empty optional.
std::optional<int32_t> first_row_without_data(const CodedExtent& extent) {
    if (!extent.cut) return std::nullopt;
    return extent.firstShortRow;
}

uint64_t unlisted_after(const CodedExtent& extent, const PageRange& range) {
    // Both ends are unsigned, so the comparison keeps an extent reaching past the range from
    // wrapping to a huge count: range end 6500 and extent end 6472 give 28, the reverse gives 0.
    return range.end > extent.end ? range.end - extent.end : 0;
}

std::string extent_text(const CodedExtent& extent, const PageRange& range) {
    if (extent.cut) {
        // Rows are counted from 1 in text: firstShortRow 3 with 6 rows reads "row 4 of 6".
        return "cut short: data ends in row " + std::to_string(extent.firstShortRow + 1) + " of " +
               std::to_string(extent.rows);
    }
    const uint64_t unlisted = unlisted_after(extent, range);
    return "coded data to byte " + std::to_string(extent.end) + ", " + std::to_string(unlisted) +
           (unlisted == 1 ? " byte" : " bytes") + " unlisted after it";
}

std::string extent_json(const CodedExtent& extent, const PageRange& range) {
    std::string out = ", \"coded_end\": " + std::to_string(extent.end) +
                      ", \"unlisted_after\": " + std::to_string(unlisted_after(extent, range));
    // The same row appears under two numberings: firstShortRow 3 gives data_ends_in_row 4 but
    // first_row_without_data 3.
    if (extent.cut) out += ", \"data_ends_in_row\": " + std::to_string(extent.firstShortRow + 1);
    const std::optional<int32_t> missing = first_row_without_data(extent);
    out += ", \"first_row_without_data\": " + (missing ? std::to_string(*missing) : "null");
    return out;
}

std::optional<std::string> cut_warning(const CodedExtent& extent, uint32_t page, bool dcx) {
    if (!extent.cut) return std::nullopt;
    // Only a DCX page is named by its number.
    const std::string what = dcx ? "page " + std::to_string(page) : std::string("the page");
    return what + " is cut short: its data ends in row " +
           std::to_string(extent.firstShortRow + 1) + " of " + std::to_string(extent.rows) +
           ", and the rows from there on are blank (colour 0)";
}

}  // namespace pcxflt::convert
