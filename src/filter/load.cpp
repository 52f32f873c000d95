// fltLoad: decode one page of a PCX or DCX file and hand it to the host
// row by row.
#include <algorithm>
#include <cstring>
#include <optional>

#include "codec/plane_merge.h"
#include "codec/raw_line_reader.h"
#include "codec/rle_decoder.h"
#include "common/color_table.h"
#include "filter/buffer_limits.h"
#include "filter/codes_end.h"
#include "filter/export.h"
#include "filter/file_offsets.h"
#include "filter/load_buffers.h"
#include "filter/load_scope.h"
#include "filter/page_locator.h"
#include "filter/page_palette.h"
#include "format/depth_table.h"
#include "format/limits.h"
#include "format/load_palette.h"
#include "format/pcx_header.h"
#include "pcxflt/filter.h"

namespace pcxflt::filter {
namespace {

// The host's Order values other than 0 and 1 are not carried over.
int32_t kept_order(int32_t onEntry) {
    return onEntry == 0 || onEntry == 1 ? onEntry : 0;
}

// The input block: nReadSize bytes (the default block for a read size of 0
// or below), shrinking by 1 KiB while memory is short. ERR_NO_MEMORY when
// no size is granted: the load then fails rather than deliver rows of zeros.
struct InputBlock {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
};
[[nodiscard]] int32_t alloc_input(int32_t readSize, InputBlock* input) {
    const int32_t wanted = readSize > 0 ? readSize : kDefaultReadSize;
    for (int32_t size = wanted; size > 0; size -= kInputShrinkStep) {
        if (void* block = HostAlloc(static_cast<uint32_t>(size))) {
            *input = {static_cast<uint8_t*>(block), static_cast<uint32_t>(size)};
            return STATUS_OK;
        }
    }
    return ERR_NO_MEMORY;
}

struct RowSource {
    int32_t handle;
    uint8_t* input;
    codec::RleDecoderState state;
    LinePlan plan;
    uint8_t* line;      // row buffer, or the plane buffer of a merged page
    uint8_t* merged;    // null for a single-plane page
    bool stored;        // Encoding 0: lines as they stand, not run-length coded
    uint32_t dataLeft;  // bytes of the page not yet read, up to its end

    // One refill of the input block, from the page's own bytes only. In a
    // DCX file the next listed page (or a replaced page's unlisted bytes)
    // starts where this page ends: a page whose data is short must end in
    // zeros there, as a plain file's does at the end of the file, rather
    // than decode its neighbour's bytes as its own rows.
    int32_t read_page_data(uint8_t* buffer, uint32_t count) {
        const uint32_t want = std::min(count, dataLeft);
        if (want == 0) return 0;
        const int32_t got = HostRead(handle, buffer, want);
        if (got <= 0) return got;
        // A host that reports more than it was asked for is held to the ask.
        const uint32_t taken = std::min(static_cast<uint32_t>(got), want);
        dataLeft -= taken;
        return static_cast<int32_t>(taken);
    }

    int32_t decode(uint8_t* out) {
        const auto refill = [this](uint8_t* buffer, uint32_t count) {
            return read_page_data(buffer, count);
        };
        if (stored) return codec::read_raw_line(out, plan.bytesPerLine, input, state, refill);
        return codec::DecodeRleLine(out, plan.bytesPerLine, input, state, refill);
    }

    // Decodes the next row and returns the buffer to hand over. One decoder
    // state serves the whole page: runs carried across plane lines and rows
    // are the decoder's. The data ends at the page end; rows past it are
    // zero.
    uint8_t* next_row() {
        if (merged == nullptr) {
            (void)decode(line);
            return line;
        }
        const int32_t bpl = plan.bytesPerLine;
        int32_t n = 0;
        for (int32_t p = 0; p < plan.planes; ++p) n = decode(line + p * bpl);
        codec::MergePlanes(plan.depth, line, bpl, n, merged);
        if (n < bpl) {
            // The data ended in this row. What the merge did not write would
            // still hold the previous row's pixels; clear it, so that rows
            // after the end are zero as on single-plane pages.
            const int32_t from = codec::merged_bytes(plan.depth, n);
            const int32_t to = codec::merged_bytes(plan.depth, bpl);
            std::memset(merged + from, 0, static_cast<size_t>(to - from));
        }
        return merged;
    }
};

int32_t deliver_rows(const LoadRequest& request, RowSource& source) {
    BitmapDesc* bitmap = request.pBitmap;
    int32_t result = STATUS_OK;
    // Height is read again before every row: the callback may change it.
    for (int32_t row = 0;; ++row) {
        const int32_t height = bitmap->Height;
        if (row >= height) break;
        uint8_t* bytes = source.next_row();
        int32_t flags = LOAD_ROW_FLAGS;
        if (row == 0) flags |= LOAD_FIRST_ROW;
        if (row == height - 1) flags |= LOAD_LAST_ROW;
        result = request.pfnCallback(request.pCallbackContext, bitmap, bytes, flags, row, 1,
                                     request.pUserData);
        if (result != 1) break;
    }
    return result;
}

int32_t load(const LoadRequest& request) {
    BitmapDesc* bitmap = request.pBitmap;
    const int32_t orderOnEntry = bitmap->Order;
    uint8_t table[common::kColorTableSize] = {};

    // The caller's depth plays no further part: rows come in the page's.
    if (!format::is_bitmap_depth(bitmap->BitsPerPixel)) return ERR_BITS_PER_PIXEL;
    if (request.pszFileName == nullptr) return ERR_NO_FILE_NAME;
    const int32_t handle = HostOpen(request.pszFileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return ERR_FILE_OPEN;
    LoadScope scope(handle, bitmap);

    uint32_t page = request.nPage;
    PageBounds bounds{0, 0};
    if (const int32_t located = LocatePage(handle, &page, &bounds.start, &bounds.end);
        located != STATUS_OK) {
        return scope.fail(located);
    }

    // The header is read from the page start, and the data then from
    // behind it up to the page end: a seek that landed elsewhere would
    // shift both onto bytes that are not the page's.
    uint8_t headerBytes[format::kHeaderSize] = {};
    const auto start = static_cast<int32_t>(bounds.start);
    // A start beyond HostSeek's reach is no position, even where its cast
    // matches the -1 of a failed seek.
    const bool atStart =
        HostSeek(handle, start, HOST_SEEK_SET) == start && bounds.start <= kMaxFileOffset;
    if (!atStart || HostRead(handle, headerBytes, format::kHeaderSize) !=
                        static_cast<int32_t>(format::kHeaderSize)) {
        return scope.fail(ERR_FILE_FORMAT);
    }
    // Lenient: any Version and any Encoding are accepted; only the
    // Manufacturer byte marks a PCX page. Encoding 0 pages store their
    // lines as they are, every other value is read as runs.
    const format::PcxHeader header = format::parse_header(format::HeaderBytes(headerBytes));
    if (header.Manufacturer != format::kManufacturerPcx) return scope.fail(ERR_FILE_FORMAT);
    LinePlan plan{};
    if (const int32_t planned = plan_line_buffers(header, &plan); planned != STATUS_OK) {
        return scope.fail(planned);
    }

    const format::PageDepth shown = format::page_depth(header.depth());
    if ((bitmap->Flags & BITMAP_FLAG_SET_UP) == 0) {
        HostInitBitmap(bitmap, header.width(), header.height(), shown.bitsPerPixel);
        // HostInitBitmap returns nothing: a host that could not set up a
        // page of positive size (over its pixel limit, out of memory)
        // leaves the descriptor without rows. That is no empty image.
        if (header.width() > 0 && header.height() > 0 && bitmap->Height <= 0) {
            return scope.fail_freeing_bitmap(ERR_NO_MEMORY);
        }
    }
    bitmap->XResolution = header.HDpi;
    bitmap->YResolution = header.VDpi;
    bitmap->ViewPerspective = 0;
    bitmap->Order = kept_order(orderOnEntry);

    const std::optional<uint32_t> afterCodes = find_codes_end(handle, header, bounds);
    if (read_load_palette(handle, header, bounds, afterCodes, format::ColorTable(table)) !=
        STATUS_OK) {
        return scope.fail_freeing_bitmap(ERR_FILE_SEEK);
    }
    bitmap->nColors = shown.colorCount;
    if (shown.colorCount > 0) bitmap->hPalette = HostCreatePalette(table, shown.colorCount);

    LineSizes sizes{};
    if (const int32_t sized = size_line_buffers(plan, bitmap->BytesPerLine, &sizes);
        sized != STATUS_OK) {
        return scope.fail_freeing_bitmap(sized);
    }
    uint8_t* line = scope.alloc_line(sizes.line);
    if (line == nullptr) return scope.fail_freeing_bitmap(ERR_NO_MEMORY);
    uint8_t* merged = nullptr;
    if (plan.merged()) {
        merged = scope.alloc_merged(sizes.merged);
        if (merged == nullptr) return scope.fail_freeing_bitmap(ERR_NO_MEMORY);
    }

    InputBlock input;
    if (const int32_t allocated = alloc_input(request.nReadSize, &input); allocated != STATUS_OK) {
        return scope.fail_freeing_bitmap(allocated);
    }
    scope.adopt_input(input.bytes);
    RowSource source{.handle = handle,
                     .input = input.bytes,
                     .state = codec::start_rle_decoder(input.capacity),
                     .plan = plan,
                     .line = line,
                     .merged = merged,
                     .stored = header.Encoding == format::kEncodingStored,
                     .dataLeft = page_data_bytes(bounds)};
    return deliver_rows(request, source);
}

}  // namespace
}  // namespace pcxflt::filter

PCXFLT_EXPORT int32_t fltLoad(LoadRequest* request) noexcept {
    return pcxflt::filter::load(*request);
}
