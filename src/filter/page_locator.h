// Finding one page of a PCX or DCX file.
#pragma once

#include <cstdint>

#include "format/limits.h"

namespace pcxflt::filter {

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

// The page's data: the bytes from behind its 128-byte header up to its end,
// 0 when the page ends within its header. The file position after the
// header (or after the palette step's seek back) is where they begin.
[[nodiscard]] constexpr uint32_t page_data_bytes(PageBounds page) {
    const uint64_t dataStart = uint64_t{page.start} + format::kHeaderSize;
    return page.end > dataStart ? static_cast<uint32_t>(page.end - dataStart) : 0;
}

// Turns a page number (from 1) into the page's byte range [start, end).
// `page` is clamped (0 and 1 are page 1; 1023 and above are 1023) and comes
// back as the page actually located: the last listed page when the list is
// shorter, 0 for an empty list, 1 for a plain PCX file. Asking for page
// 65535 therefore counts the pages. Returns STATUS_OK, or ERR_NO_MEMORY
// (outputs untouched) when the directory block cannot be allocated. Leaves
// the file positioned at its end.
[[nodiscard]] int32_t LocatePage(int32_t handle, uint32_t* page, uint32_t* start, uint32_t* end);

}  // namespace pcxflt::filter
