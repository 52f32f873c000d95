// Compacted, each page keeps every byte its load reads: its header, its
// coded data and, for 8-bit pages, the palette right behind the data. The
// load reads a page's data up to the page's end and no further, so a page
// whose codes do not end within it (no header, cut short) or whose colours
// the load looks for in the page's last 769 bytes keeps its whole range,
// and with it the place of those bytes relative to its end. A listed page
// of no bytes at all stays one: it points at the end of the new file rather
// than at the next page, whose bytes it would otherwise read as its own.
#include "convert/pcx/compact.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/files/safe_edit.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/page_directory.h"
#include "convert/report/error.h"
#include "format/dcx_directory.h"
#include "pcxflt/filter.h"

namespace pcxflt::convert {
namespace {

uint64_t bytes_kept(const std::string& path, const PageRange& range, uint64_t fileSize) {
    const uint64_t whole = range.end - range.start;
    const auto extent = find_coded_extent(path, range, fileSize);
    if (!extent || extent->cut || extent->paletteAtPageEnd || extent->end > range.end) {
        return whole;
    }
    return extent->end - range.start;
}

// A page of the rebuilt file: `bytes` of the original from `start`.
struct KeptPage {
    uint32_t start = 0;
    uint64_t bytes = 0;
};

uint64_t size_with(const std::vector<KeptPage>& kept) {
    uint64_t size = DCX_BLOCK_SIZE;
    for (const KeptPage& k : kept) size += k.bytes;
    return size;
}

// What each listed page keeps, in list order.
std::vector<KeptPage> compacted_pages(const std::string& path, const PageDirectory& dir) {
    std::vector<KeptPage> kept;
    for (const PageRange& range : dir.pages) {
        kept.push_back(KeptPage{range.start, bytes_kept(path, range, dir.fileSize)});
    }
    return kept;
}

// Where each page goes in the rebuilt file: one after another in list
// order from the end of the directory block, pages of no bytes at the end.
std::vector<uint64_t> new_offsets(const std::vector<KeptPage>& kept, uint64_t newSize) {
    std::vector<uint64_t> offsets;
    uint64_t at = DCX_BLOCK_SIZE;
    for (const KeptPage& k : kept) {
        offsets.push_back(k.bytes == 0 ? newSize : at);
        at += k.bytes;
    }
    return offsets;
}

void write_all(const std::string& path, int to, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            pwrite(to, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

// Writes the DCX file of the pages `kept` to `to`; returns its size.
uint64_t write_pages(const std::string& path, int from, int to, const std::vector<KeptPage>& kept) {
    const uint64_t newSize = size_with(kept);
    const std::vector<uint64_t> offsets = new_offsets(kept, newSize);
    // Ranges of one file never overlap in part, but several entries may
    // list the same one, and each is written out on its own.
    if (newSize > std::numeric_limits<uint32_t>::max()) {
        throw ToolError(path, "the rewritten file would pass the 4 GiB that DCX offsets reach");
    }
    std::vector<uint8_t> directory(DCX_BLOCK_SIZE, 0);
    format::set_directory_word(directory.data(), 0, DCX_MAGIC);
    for (size_t i = 0; i < kept.size(); ++i) {
        format::set_directory_word(directory.data(), static_cast<uint32_t>(i + 1),
                                   static_cast<uint32_t>(offsets[i]));
    }
    write_all(path, to, directory);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].bytes == 0) continue;
        const int err =
            copy_bytes(from, static_cast<off_t>(kept[i].start), to, static_cast<off_t>(offsets[i]),
                       static_cast<off_t>(kept[i].bytes));
        if (err != 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(err));
    }
    return newSize;
}

}  // namespace

uint64_t compacted_size(const std::string& path) {
    const PageDirectory dir = read_page_directory(path);
    return size_with(compacted_pages(path, dir));
}

CompactResult write_compacted(const std::string& path, int from, int to) {
    const PageDirectory dir = read_page_directory(path);
    if (!dir.dcx) throw ToolError(path, "is a plain PCX file; compact rewrites DCX files");
    CompactResult result;
    result.oldSize = dir.fileSize;
    result.pages = dir.pages.size();
    result.newSize = write_pages(path, from, to, compacted_pages(path, dir));
    return result;
}

CompactResult write_without_page(const std::string& path, int from, int to, uint32_t page) {
    const PageDirectory dir = read_page_directory(from, path);
    if (!dir.dcx || page == 0 || page > dir.pages.size()) {
        throw ToolError(path, "has no page " + std::to_string(page) + " to leave out");
    }
    std::vector<KeptPage> kept;
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        const PageRange& range = dir.pages[i];
        if (i + 1 != page) kept.push_back(KeptPage{range.start, uint64_t{range.end} - range.start});
    }
    CompactResult result;
    result.oldSize = dir.fileSize;
    result.pages = kept.size();
    result.newSize = write_pages(path, from, to, kept);
    return result;
}

}  // namespace pcxflt::convert
