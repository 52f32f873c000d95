#include "filter/page_locator.h"

#include "filter/directory_block.h"
#include "format/dcx_directory.h"
#include "format/limits.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {

int32_t LocatePage(int32_t handle, uint32_t* page, uint32_t* start, uint32_t* end) {
    auto* block = static_cast<uint8_t*>(HostAlloc(format::kDirectoryBlockSize));
    if (block == nullptr) return ERR_NO_MEMORY;

    // Lenient: page 0 is taken as page 1, and a page past the last as the
    // last, so that hosts counting from 0 or asking for "the end" still
    // get a page.
    uint32_t wanted = *page;
    if (wanted <= 1) wanted = 1;
    if (wanted >= format::kMaxPages) wanted = format::kMaxPages;
    *page = wanted;

    // One read of the whole block serves the walk and the search for the
    // end. A short file reads as if padded with zeros; what the seek and
    // the read returned does not matter.
    (void)read_directory_block(handle, block, ShortRead::Ends);

    if (format::has_dcx_magic(block)) {
        const format::PageStart found = format::find_page_start(block, wanted);
        *page = found.page;
        *start = found.start;
        const auto fileSize = static_cast<uint32_t>(HostSeek(handle, 0, HOST_SEEK_END));
        *end = format::find_page_end(block, found.start, fileSize);
    } else {
        // A plain PCX file is one page, the whole file.
        *page = 1;
        *start = 0;
        *end = static_cast<uint32_t>(HostSeek(handle, 0, HOST_SEEK_END));
    }

    HostFree(block);
    return STATUS_OK;
}

}  // namespace pcxflt::filter
