// Each page keeps every byte its load reads: its header, its coded data
// and, for 8-bit pages, the palette right behind the data. The load reads a
// page's data up to the page's end and no further, so a page whose codes do
// not end within it (no header, cut short) or whose colours the load looks
// for in the page's last 769 bytes keeps its whole range, and with it the
// place of those bytes relative to its end. A listed page of no bytes at
// all stays one: it points at the end of the new file rather than at the
// next page, whose bytes it would otherwise read as its own.
#include "convert/pcx/compact.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/files/safe_edit.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/page_directory.h"
#include "convert/report/error.h"
#include "pcxflt/filter.h"

namespace pcxflt::convert {
namespace {

void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint64_t bytes_kept(const std::string& path, const PageRange& range, uint64_t fileSize) {
    const uint64_t whole = range.end - range.start;
    const auto extent = find_coded_extent(path, range, fileSize);
    if (!extent || extent->cut || extent->paletteAtPageEnd || extent->end > range.end) {
        return whole;
    }
    return extent->end - range.start;
}

// Where each page goes in the compacted file: one after another in list
// order from the end of the directory block, pages of no bytes at the end.
std::vector<uint64_t> new_offsets(const std::vector<uint64_t>& kept, uint64_t newSize) {
    std::vector<uint64_t> offsets;
    uint64_t at = DCX_BLOCK_SIZE;
    for (const uint64_t k : kept) {
        offsets.push_back(k == 0 ? newSize : at);
        at += k;
    }
    return offsets;
}

// What each listed page keeps, in list order.
std::vector<uint64_t> kept_bytes(const std::string& path, const PageDirectory& dir) {
    std::vector<uint64_t> kept;
    for (const PageRange& range : dir.pages) kept.push_back(bytes_kept(path, range, dir.fileSize));
    return kept;
}

uint64_t size_with(const std::vector<uint64_t>& kept) {
    uint64_t size = DCX_BLOCK_SIZE;
    for (const uint64_t k : kept) size += k;
    return size;
}

}  // namespace

uint64_t compacted_size(const std::string& path) {
    const PageDirectory dir = read_page_directory(path);
    return size_with(kept_bytes(path, dir));
}

CompactResult write_compacted(const std::string& path, int from, int to) {
    const PageDirectory dir = read_page_directory(path);
    if (!dir.dcx) throw ToolError(path, "is a plain PCX file; compact rewrites DCX files");
    CompactResult result;
    result.oldSize = dir.fileSize;
    result.pages = dir.pages.size();

    std::vector<uint8_t> directory(DCX_BLOCK_SIZE, 0);
    store_le32(directory.data(), DCX_MAGIC);
    const std::vector<uint64_t> kept = kept_bytes(path, dir);
    // The pages' ranges lie in the original, so this fits its 32-bit offsets.
    result.newSize = size_with(kept);
    const std::vector<uint64_t> offsets = new_offsets(kept, result.newSize);
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        store_le32(directory.data() + 4 * (i + 1), static_cast<uint32_t>(offsets[i]));
    }

    size_t done = 0;
    while (done < directory.size()) {
        const ssize_t n =
            pwrite(to, directory.data() + done, directory.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        if (kept[i] == 0) continue;
        const int err = copy_bytes(from, static_cast<off_t>(dir.pages[i].start), to,
                                   static_cast<off_t>(offsets[i]), static_cast<off_t>(kept[i]));
        if (err != 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(err));
    }
    return result;
}

}  // namespace pcxflt::convert
