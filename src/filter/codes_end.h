// Where a page's coded data ends in its file, for the pages whose trailing
// palette may stand right behind it.
#pragma once

#include <cstdint>
#include <optional>

#include "filter/page_locator.h"
#include "format/pcx_header.h"

namespace pcxflt::filter {

// The offset just past the codes of the page's rows (header height x
// NPlanes plane lines of BytesPerLine bytes, as the load takes them), for a
// page of a DCX file that uses a trailing palette; nullopt for every other
// page, and when fewer than 769 bytes would stand between that offset and
// the page end, so that no palette could follow the codes. Runs are scanned,
// not expanded: only a page's code bytes up to 769 bytes before its end are
// read, through a block of the scan's own. Stored lines (Encoding 0) end
// where the header says. Moves the file position.
[[nodiscard]] std::optional<uint32_t> find_codes_end(int32_t handle,
                                                     const format::PcxHeader& header,
                                                     PageBounds page);

}  // namespace pcxflt::filter
