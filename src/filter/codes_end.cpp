#include "filter/codes_end.h"

#include <array>
#include <span>

#include "codec/code_extent.h"
#include "filter/buffer_limits.h"
#include "format/limits.h"
#include "format/load_palette.h"
#include "format/trailing_palette.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {
namespace {

// Bytes the page's rows take from its data: rows x planes x line length,
// 0 for pages that have none.
uint64_t decoded_page_bytes(const format::PcxHeader& header) {
    const int64_t rows = header.height();
    const int64_t planes = header.NPlanes;
    const int64_t line = header.BytesPerLine;
    if (rows <= 0 || planes <= 0 || line <= 0) return 0;
    return static_cast<uint64_t>(rows * planes * line);
}

// The end of the run-length codes that produce `owed` bytes from `from`,
// if it lies at or before `limit`.
std::optional<uint64_t> scan_codes(int32_t handle, uint64_t from, uint64_t limit, uint64_t owed) {
    codec::CodeExtentScan scan = codec::start_code_extent(owed);
    if (codec::code_extent_found(scan)) return from;
    const auto at = static_cast<int32_t>(from);
    if (HostSeek(handle, at, HOST_SEEK_SET) != at) return std::nullopt;
    std::array<uint8_t, kCodeScanBlockSize> block;
    for (uint64_t pos = from; pos < limit;) {
        const uint64_t left = limit - pos;
        const auto want = static_cast<uint32_t>(left < block.size() ? left : block.size());
        const int32_t got = HostRead(handle, block.data(), want);
        if (got <= 0) return std::nullopt;
        // A host that reports more than it was asked for is held to the ask.
        const uint32_t used = static_cast<uint32_t>(got) < want ? static_cast<uint32_t>(got) : want;
        const size_t taken = codec::scan_code_extent(scan, std::span(block.data(), used));
        pos += taken;
        if (codec::code_extent_found(scan)) return pos;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> find_codes_end(int32_t handle, const format::PcxHeader& header,
                                       PageBounds page) {
    if (!format::looks_behind_codes(page.start) || !format::uses_trailing_palette(header)) {
        return std::nullopt;
    }
    const uint64_t data = uint64_t{page.start} + format::kHeaderSize;
    if (!format::palette_fits_behind_codes(data, page.end)) return std::nullopt;
    // The last offset at which a marker still has its 768 bytes in the page.
    const uint64_t limit = page.end - format::kTrailingPaletteOffsetFromEnd;
    const uint64_t owed = decoded_page_bytes(header);

    std::optional<uint64_t> end;
    if (header.Encoding == format::kEncodingStored) {
        end = data + owed;
    } else {
        end = scan_codes(handle, data, limit, owed);
    }
    if (!end || *end > limit) return std::nullopt;
    return static_cast<uint32_t>(*end);
}

}  // namespace pcxflt::filter
