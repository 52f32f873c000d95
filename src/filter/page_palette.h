// Reading the colours of a page being loaded: from its header, the host's
// default palette, or the trailing palette in the file.
#pragma once

#include <cstdint>
#include <optional>

#include "filter/page_locator.h"
#include "format/load_palette.h"
#include "format/pcx_header.h"

namespace pcxflt::filter {

// Fills `table` (all zero on entry) by the palette the header chooses
// (format/load_palette.h). The trailing palette is taken right after the
// page's codes when `afterCodes` gives that offset and a 0x0C marker and
// 768 bytes stand there, else from 769 bytes before the page end, else a
// grey ramp; the file is then left at start + 128, where the page data
// begins. Returns STATUS_OK, or ERR_FILE_SEEK when the seek to the palette
// at the page end fails or the seek back to the data does not land there.
// Only the trailing palette moves the file position.
[[nodiscard]] int32_t read_load_palette(int32_t handle, const format::PcxHeader& header,
                                        PageBounds page, std::optional<uint32_t> afterCodes,
                                        format::ColorTable table);

}  // namespace pcxflt::filter
