// Sizes of the load's line buffers, and the pages whose decode or merge
// could not stay inside them.
#pragma once

#include <cstdint>
#include <optional>

#include "format/pcx_header.h"

namespace pcxflt::filter {

// The part of the sizes that the header alone fixes; checked right after
// the header is read, before the bitmap is set up.
struct LinePlan {
    int32_t planes;        // NPlanes: 1, or more for a page that is merged
    int32_t bytesPerLine;  // the header's, the length of every plane line
    int32_t depth;         // BitsPerPixel x NPlanes: picks the merge rule
    int32_t lineBytes;     // single plane: BytesPerLine + 20;
                           // several: the plane buffer, NPlanes x BytesPerLine + 8
    int32_t mergedBytes;   // several planes: NPlanes x BytesPerLine + 20, plus room for
                           // the wider output of depths 2 and 3; 0 for one plane

    [[nodiscard]] bool merged() const { return planes > 1; }
};

// STATUS_OK, or ERR_FILE_FORMAT for the pages that are refused: NPlanes
// below 1, two planes of other than 1 bit (no merge rule reads two planes of
// those), more than one plane with BytesPerLine of 0 or below, or a size
// beyond 32 bits. One plane with BytesPerLine <= 0 is kept: its rows are all
// zero.
[[nodiscard]] int32_t plan_line_buffers(const format::PcxHeader& header, LinePlan* plan);

// The sizes actually allocated, once the bitmap's row length is known.
struct LineSizes {
    int32_t line;    // row buffer (one plane) or plane buffer (several)
    int32_t merged;  // merged buffer; 0 for one plane
};

// The host reads BitmapDesc.BytesPerLine bytes of every row it is handed,
// whatever the header said, so each buffer handed over is at least that
// plus the slack. STATUS_OK, or ERR_NO_MEMORY when a size would pass
// INT32_MAX: such a block cannot be granted.
[[nodiscard]] int32_t size_line_buffers(const LinePlan& plan, int32_t bitmapBytesPerLine,
                                        LineSizes* sizes);

}  // namespace pcxflt::filter
