// fltInfo: describe one page of an open PCX or DCX file without decoding it.
#include <cstring>

#include "filter/export.h"
#include "filter/page_locator.h"
#include "format/depth_table.h"
#include "format/limits.h"
#include "format/pcx_header.h"
#include "pcxflt/filter.h"

namespace pcxflt::filter {
namespace {

constexpr uint32_t kCountAllPages = 65535;
constexpr char kRunLengthName[] = "Run Length";
constexpr char kStoredName[] = "None";
static_assert(sizeof(kRunLengthName) <= FILEINFO_COMPRESSION_SIZE);
static_assert(sizeof(kStoredName) <= FILEINFO_COMPRESSION_SIZE);

// Bytes of the decoded image with rows padded to 4 bytes, in unsigned
// 32-bit arithmetic (it wraps for absurd headers, as hosts expect). The
// row is pcxflt_row_stride's, taken here in the 32 bits that SizeMem has:
// for the negative widths of hostile headers the two differ, and hosts
// compare against this one.
uint32_t decoded_size(int32_t width, int32_t bitsPerPixel, int32_t height) {
    const uint32_t rowBits =
        static_cast<uint32_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31u;
    const uint32_t rowBytes = (rowBits >> 3) & ~3u;
    return rowBytes * static_cast<uint32_t>(height);
}

int32_t probe(InfoRequest* request) {
    const int32_t handle = request->hFile;
    FileInfo* info = request->pFileInfo;
    (void)HostSeek(handle, 0, HOST_SEEK_SET);

    const bool countPages =
        request->pOptions != nullptr && (request->pOptions->Flags & INFO_COUNT_PAGES) != 0;
    uint32_t totalPages = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    if (countPages) {
        totalPages = kCountAllPages;
        if (LocatePage(handle, &totalPages, &start, &end) != STATUS_OK) {
            return STATUS_NOT_PCX;
        }
    }
    uint32_t page = request->nPage;
    if (LocatePage(handle, &page, &start, &end) != STATUS_OK) return STATUS_NOT_PCX;
    // The count and the page come from two readings of the directory. A
    // page beyond the count means they disagree (a read failed, or the file
    // changed in between): neither can be trusted, so nothing is described.
    if (countPages && page > totalPages) return STATUS_NOT_PCX;

    uint8_t bytes[format::kHeaderSize];
    (void)HostSeek(handle, static_cast<int32_t>(start), HOST_SEEK_SET);
    if (HostRead(handle, bytes, format::kHeaderSize) != static_cast<int32_t>(format::kHeaderSize)) {
        return STATUS_NOT_PCX;
    }
    const format::PcxHeader header = format::parse_header(format::HeaderBytes(bytes));
    if (!format::is_pcx_header(header)) return STATUS_NOT_PCX;

    // A page is shown at the depth it loads as (three 1-bit planes as 4 bits
    // per pixel); a depth the probe refuses is reported as it stands.
    const format::PageDepth shown = format::page_depth(header.depth());
    const int32_t depth = shown.probed ? shown.bitsPerPixel : header.depth();
    info->Format = FILE_PCX;
    info->Width = header.width();
    info->Height = header.height();
    info->BitsPerPixel = depth;
    if (!shown.probed) return ERR_FILE_FORMAT;

    info->SizeMem = decoded_size(info->Width, depth, info->Height);
    info->XResolution = header.HDpi;
    info->YResolution = header.VDpi;
    info->Reserved3C = 0;
    info->Reserved40 = 0;
    // Bounded copies: each name and its terminating zero fit.
    if (header.Encoding == format::kEncodingStored) {
        std::memcpy(info->Compression, kStoredName, sizeof(kStoredName));
    } else {
        std::memcpy(info->Compression, kRunLengthName, sizeof(kRunLengthName));
    }
    info->PageNumber = static_cast<int32_t>(page);
    if (countPages) info->TotalPages = static_cast<int32_t>(totalPages);
    return STATUS_OK;
}

}  // namespace
}  // namespace pcxflt::filter

PCXFLT_EXPORT int32_t fltInfo(InfoRequest* request) noexcept {
    return pcxflt::filter::probe(request);
}
