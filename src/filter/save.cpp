// fltSave: the host's bitmap as one PCX page, in a new single-page file or
// placed into a DCX file. The host converts colours and hands over rows at
// the target depth; the filter lays out the header, splits 24-bit rows into
// planes, codes each plane line and writes it.
#include <cstring>

#include "codec/plane_split.h"
#include "codec/rle_encoder.h"
#include "common/checked.h"
#include "filter/export.h"
#include "filter/file_offsets.h"
#include "filter/page_placement.h"
#include "filter/save_scope.h"
#include "format/depth_table.h"
#include "format/limits.h"
#include "format/pcx_header.h"
#include "format/save_header.h"
#include "format/save_palette.h"
#include "pcxflt/filter.h"
#include "pcxflt/layout.h"

namespace pcxflt::filter {
namespace {

// A new single file: read and write, created when missing, cut to zero.
constexpr uint32_t kOpenNewFile =
    HOST_OPEN_BINARY | HOST_OPEN_TRUNCATE | HOST_OPEN_CREATE | HOST_OPEN_READWRITE;
static_assert(kOpenNewFile == 0x8302);

// ViewPerspective 2: row 0 of the host's bitmap is the bottom row.
constexpr int32_t kBottomUp = 2;
// The code of one plane line: at most 2 * L <= 2 * width + 2 bytes.
constexpr uint32_t kCodeBufferSlack = 4;

// Stands in for a palette record that no header rule reads.
constexpr uint8_t kNoPalette[format::kPaletteRecordEntriesSize] = {};

format::PaletteEntries entries_of(const PaletteRecord* palette) {
    if (palette == nullptr) return format::PaletteEntries(kNoPalette);
    return format::PaletteEntries(palette->Entries[0], format::kPaletteRecordEntriesSize);
}

[[nodiscard]] bool write_all(int32_t handle, const uint8_t* bytes, uint32_t count) {
    return HostWrite(handle, bytes, count) == static_cast<int32_t>(count);
}

// Codes one plane line and writes its code with one HostWrite.
[[nodiscard]] bool write_plane_line(int32_t handle, const uint8_t* line, uint32_t length,
                                    uint8_t* code) {
    return write_all(handle, code, codec::EncodeRleLine(line, length, code));
}

void complement(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

// Everything the row loop needs, fixed before the file is opened.
struct Layout {
    format::SavePage page;
    format::SavePalette palette = format::SavePalette::None;
    uint32_t planeLine = 0;     // L: bytes coded per plane line
    uint32_t bytesPerLine = 0;  // the working bitmap's row, as inverted
    uint32_t codeSize = 0;
    int32_t rows = 0;        // the caller's Height
    uint64_t pageBytes = 0;  // the most the page can take in the file
};

// The page as the format can hold it, or ERR_FILE_FORMAT; ERR_FILE_SEEK
// for a page that could not be read back. The refusals come before any
// file is opened, so an existing file is left as it was.
int32_t plan_layout(const SaveRequest& request, const SaveScope& scope, Layout* layout) {
    const BitmapDesc* working = scope.working();
    // A conversion that reports success without a working bitmap or a row
    // buffer leaves nothing to save.
    if (working == nullptr || scope.row_buffer() == nullptr) return ERR_FILE_FORMAT;

    format::SavePage& page = layout->page;
    page.targetBits = request.nBitsPerPixel;
    page.workingBits = working->BitsPerPixel;
    page.width = working->Width;
    page.height = working->Height;
    page.xResolution = working->XResolution;
    page.yResolution = working->YResolution;
    layout->rows = request.pBitmap->Height;
    // A negative row count, a width below 1, or a size beyond the header's
    // signed 16-bit fields is no page this format can hold.
    if (layout->rows < 0 || !format::fits_header(page)) return ERR_FILE_FORMAT;
    // The header promises the working bitmap's rows and the file receives
    // the caller's: when they differ, rows would be lost, or made up from
    // whatever follows the page.
    if (working->Height != layout->rows) return ERR_FILE_FORMAT;
    layout->palette = format::choose_save_palette(page.targetBits, page.workingBits);
    if (format::reads_record(layout->palette) && scope.palette() == nullptr) return ERR_FILE_FORMAT;
    // The filter reads a whole row of pixel data from the host's buffer (at
    // 24 bits, 3 * width bytes for the plane split) and trusts the buffer
    // to hold BytesPerLine bytes; a BytesPerLine shorter than the row's data
    // means the host's layout is not what the row loop reads.
    if (working->BytesPerLine < pcxflt_row_data_bytes(page.width, page.targetBits)) {
        return ERR_FILE_FORMAT;
    }
    layout->planeLine = pcxflt_plane_line_length(page.width, page.targetBits);
    layout->bytesPerLine = static_cast<uint32_t>(working->BytesPerLine);

    const auto doubled = common::checked_mul(2u, static_cast<uint32_t>(page.width));
    const auto codeSize = doubled ? common::checked_add(*doubled, kCodeBufferSlack) : doubled;
    if (!codeSize) return ERR_FILE_FORMAT;
    layout->codeSize = *codeSize;

    // No byte past 2^31 - 1 can be reached again: a page that could end
    // beyond it would be reported saved and never read back.
    layout->pageBytes = format::max_page_bytes(page.targetBits, page.width, layout->rows);
    if (layout->pageBytes > kMaxFileOffset) return ERR_FILE_SEEK;
    return STATUS_OK;
}

// Opens the file the page goes to, a new single file or a DCX file with the
// page entered in its directory, and positions it where the page starts.
int32_t open_page(SaveRequest& request, SaveScope& scope, const Layout& layout, bool placed) {
    if (placed) {
        int32_t handle = -1;
        const int32_t status = PlacePage(&request, layout.pageBytes, &handle);
        // Placement leaves the handle open on its failures after the open.
        scope.hold_file(handle);
        return status;
    }
    const int32_t handle = HostOpen(request.pszFileName, kOpenNewFile, HOST_PERM_READWRITE);
    if (handle < 0) return ERR_FILE_CREATE;
    scope.hold_file(handle);
    return STATUS_OK;
}

// Converts, codes and writes every row (at least one). Returns STATUS_OK,
// ConvertRowsProc's result when it is not 1, or ERR_FILE_WRITE.
[[nodiscard]] int32_t write_rows(const SaveRequest& request, SaveScope& scope, const Layout& layout,
                                 bool invert) {
    const int32_t handle = scope.file();
    uint8_t* row = scope.row_buffer();
    uint8_t* code = scope.code_buffer();
    uint8_t* plane = scope.plane_buffer();
    const auto width = static_cast<uint32_t>(layout.page.width);
    const bool bottomUp = request.pBitmap->ViewPerspective == kBottomUp;
    // The file receives the top row of the picture first.
    for (int32_t i = 0; i < layout.rows; ++i) {
        const int32_t converted = scope.convert_row(bottomUp ? layout.rows - 1 - i : i);
        if (converted != STATUS_OK) return converted;
        if (invert) complement(row, layout.bytesPerLine);
        if (layout.page.targetBits == 24) {
            for (uint32_t p = 0; p < 3; ++p) {
                codec::split_plane(row, width, p, plane);
                if (!write_plane_line(handle, plane, layout.planeLine, code)) return ERR_FILE_WRITE;
            }
        } else if (!write_plane_line(handle, row, layout.planeLine, code)) {
            return ERR_FILE_WRITE;
        }
    }
    return STATUS_OK;
}

int32_t write_trailing_palette(int32_t handle, const PaletteRecord* palette) {
    const uint8_t marker = format::kTrailingPaletteMarker;
    if (!write_all(handle, &marker, 1)) return ERR_FILE_WRITE;
    uint8_t rgb[format::kTrailingPaletteSize];
    format::trailing_palette(entries_of(palette), rgb);
    return write_all(handle, rgb, format::kTrailingPaletteSize) ? STATUS_OK : ERR_FILE_WRITE;
}

// Steps after the depth and name checks; `scope` releases on return.
int32_t run_save(SaveRequest& request, SaveScope& scope) {
    int32_t status = scope.begin_conversion();
    if (status < 1) return status;
    const int32_t target = request.nBitsPerPixel;
    // Set after BeginConvertProc, so that ConvertRowsProc and
    // EndConvertProc see it and BeginConvertProc does not.
    if (request.pBitmap->BitsPerPixel == 24 && target == 24) {
        request.ConvertOptions.Flags |= CONVERT_TRUECOLOR;
    }

    Layout layout;
    if (const int32_t planned = plan_layout(request, scope, &layout); planned != STATUS_OK) {
        return planned;
    }
    if (!scope.allocate_code_buffer(layout.codeSize)) return ERR_NO_MEMORY;
    if (target == 24) {
        if (!scope.allocate_plane_buffer(layout.bytesPerLine)) return ERR_NO_MEMORY;
        // The split fills bytes 0 to width - 1; an odd width's plane line
        // ends in one more byte, which stays 0 so that the output depends
        // only on the picture.
        std::memset(scope.plane_buffer(), 0, layout.bytesPerLine);
    }

    // Decided before placement, which may clear the placement bits.
    const bool placed = wants_page_placement(request);
    if (const int32_t opened = open_page(request, scope, layout, placed); opened != STATUS_OK) {
        return opened;
    }
    // Placement sets the status to STATUS_OK; a new single file keeps
    // BeginConvertProc's result, which is what a page without rows returns.
    if (placed) status = STATUS_OK;

    const format::SaveHeader header =
        format::build_save_header(layout.page, layout.palette, entries_of(scope.palette()));
    uint8_t bytes[format::kHeaderSize];
    format::serialize_header(header.header, format::MutableHeaderBytes(bytes));
    if (!write_all(scope.file(), bytes, format::kHeaderSize)) return ERR_FILE_WRITE;

    // Without rows the status stays what it is.
    if (layout.rows > 0) {
        status = write_rows(request, scope, layout, header.invert);
        if (status != STATUS_OK) return status;
    }
    if (format::has_trailing_palette(layout.palette)) {
        status = write_trailing_palette(scope.file(), scope.palette());
    }
    return status;
}

int32_t save(SaveRequest* request) {
    if (!format::is_save_depth(request->nBitsPerPixel)) return ERR_BITS_PER_PIXEL;
    if (request->pszFileName == nullptr) return ERR_NO_FILE_NAME;
    // Without the caller's bitmap or the conversion there is nothing to
    // convert, and nothing to call.
    if (request->pBitmap == nullptr || request->BeginConvertProc == nullptr ||
        request->EndConvertProc == nullptr || request->ConvertRowsProc == nullptr) {
        return ERR_FILE_FORMAT;
    }
    SaveScope scope(*request);
    return run_save(*request, scope);
}

}  // namespace
}  // namespace pcxflt::filter

PCXFLT_EXPORT int32_t fltSave(SaveRequest* request) noexcept {
    return pcxflt::filter::save(request);
}
