#include "filter/load_buffers.h"

#include <algorithm>

#include "common/checked.h"
#include "filter/buffer_limits.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {
namespace {

using common::checked_add;
using common::checked_mul;

constexpr auto kSlack = static_cast<int32_t>(kRowBufferSlack);
constexpr auto kPlaneSlack = static_cast<int32_t>(kPlaneBufferSlack);

// planes x bytesPerLine + slack, or nullopt past 32 bits.
std::optional<int32_t> lines_plus(int32_t planes, int32_t bytesPerLine, int32_t slack) {
    const std::optional<int32_t> lines = checked_mul(planes, bytesPerLine);
    if (!lines) return std::nullopt;
    return checked_add(*lines, slack);
}

}  // namespace

int32_t plan_line_buffers(const format::PcxHeader& header, LinePlan* out) {
    LinePlan plan{};
    plan.planes = header.NPlanes;
    plan.bytesPerLine = header.BytesPerLine;
    plan.depth = header.depth();
    if (plan.planes < 1) return ERR_FILE_FORMAT;
    if (!plan.merged()) {
        // Lenient: BytesPerLine <= 0 decodes nothing, and the rows stay zero.
        const std::optional<int32_t> row = lines_plus(1, plan.bytesPerLine, kSlack);
        if (!row) return ERR_FILE_FORMAT;
        plan.lineBytes = *row;
        *out = plan;
        return STATUS_OK;
    }
    if (plan.planes == 2 && header.BitsPerPixel != 1) return ERR_FILE_FORMAT;
    if (plan.bytesPerLine <= 0) return ERR_FILE_FORMAT;

    const std::optional<int32_t> planeBuffer =
        lines_plus(plan.planes, plan.bytesPerLine, kPlaneSlack);
    std::optional<int32_t> merged = lines_plus(plan.planes, plan.bytesPerLine, kSlack);
    // Depths 2 and 3 write 2 and 4 bytes per position from only 2 and 3
    // planes, more than NPlanes x BytesPerLine.
    const int32_t extraLines = plan.depth == 2 ? 2 : plan.depth == 3 ? 1 : 0;
    if (merged) {
        const std::optional<int32_t> extra = checked_mul(extraLines, plan.bytesPerLine);
        merged = extra ? checked_add(*merged, *extra) : std::nullopt;
    }
    if (!planeBuffer || !merged) return ERR_FILE_FORMAT;
    plan.lineBytes = *planeBuffer;
    plan.mergedBytes = *merged;
    *out = plan;
    return STATUS_OK;
}

int32_t size_line_buffers(const LinePlan& plan, int32_t bitmapBytesPerLine, LineSizes* sizes) {
    // Compared as signed values: a bitmap without rows (BytesPerLine 0 after
    // a refused HostInitBitmap) or a host's negative value adds nothing, and
    // no size drops below the slack.
    const std::optional<int32_t> hostRow = checked_add(bitmapBytesPerLine, kSlack);
    if (!hostRow) return ERR_NO_MEMORY;
    const int32_t atLeast = std::max(*hostRow, kSlack);
    if (!plan.merged()) {
        *sizes = LineSizes{std::max(plan.lineBytes, atLeast), 0};
    } else {
        // The plane buffer is never handed to the host: it keeps its own size.
        *sizes = LineSizes{plan.lineBytes, std::max(plan.mergedBytes, atLeast)};
    }
    return STATUS_OK;
}

}  // namespace pcxflt::filter
