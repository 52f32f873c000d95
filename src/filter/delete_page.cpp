// fltDeletePage: take one page out of a DCX file's directory. Only the
// directory is rewritten; the page's bytes stay in the file, unlisted, and
// the file keeps its length.
#include <cstring>

#include "filter/directory_block.h"
#include "filter/export.h"
#include "format/dcx_directory.h"
#include "format/limits.h"
#include "pcxflt/filter.h"

namespace pcxflt::filter {
namespace {

// An existing file, read and write, never cut.
constexpr uint32_t kOpenExisting = HOST_OPEN_BINARY | HOST_OPEN_READWRITE;
static_assert(kOpenExisting == 0x8002);

// The checks run in this order, so a plain PCX file is "not multi-page"
// whatever page was asked for.
int32_t remove_page(int32_t handle, uint8_t* block, uint32_t page) {
    if (!format::has_dcx_magic(block)) return ERR_NOT_MULTIPAGE;
    const uint32_t count = format::count_pages(block);
    // A DCX file keeps at least one page.
    if (count <= 1) return ERR_NOT_MULTIPAGE;
    // With 1023 entries the word behind the list is the block's last one,
    // which need not be 0: moving it down could list a page that does not
    // exist. A full directory refuses every deletion.
    if (count == format::kMaxPages) return ERR_PAGE_RANGE;
    if (page == DELETE_LAST_PAGE) {
        page = count;
    } else if (page == 0 || page > count) {
        return ERR_PAGE_RANGE;
    }

    // The entries behind the page move down one place; the old
    // terminator's word stays 0 in the file.
    format::remove_entry(block, count, page);

    // Written anywhere but offset 0, the directory would land on page data.
    if (HostSeek(handle, 0, HOST_SEEK_SET) != 0) return ERR_FILE_WRITE;
    const uint32_t length = format::directory_length(count - 1);
    if (HostWrite(handle, block, length) != static_cast<int32_t>(length)) return ERR_FILE_WRITE;
    return STATUS_OK;
}

int32_t delete_page(const DeleteRequest* request) {
    if (request->pszFileName == nullptr) return ERR_NO_FILE_NAME;
    const int32_t handle = HostOpen(request->pszFileName, kOpenExisting, HOST_PERM_READWRITE);
    if (handle < 0) return ERR_FILE_OPEN;

    int32_t status = ERR_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(HostAlloc(format::kDirectoryBlockSize));
    if (block != nullptr) {
        // The list is rewritten at offset 0 from this block, so the block
        // must be the file's start, whole: a short read is continued (a list
        // read only in part would lose every page behind the cut), and a
        // seek that does not reach offset 0 or a read that fails keeps
        // nothing, as if the file were empty: the block then has no magic,
        // and nothing is written. A short file reads as if padded with zeros.
        const DirectoryRead read = read_directory_block(handle, block, ShortRead::Continues);
        if (read.seek != 0 || read.bytes < 0) std::memset(block, 0, format::kDirectoryBlockSize);
        status = remove_page(handle, block, request->nPage);
    }
    // The file handle first, then the block.
    HostClose(handle);
    if (block != nullptr) HostFree(block);
    return status;
}

}  // namespace
}  // namespace pcxflt::filter

PCXFLT_EXPORT int32_t fltDeletePage(DeleteRequest* request) noexcept {
    return pcxflt::filter::delete_page(request);
}
