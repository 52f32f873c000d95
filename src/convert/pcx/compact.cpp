// Each page keeps its header, its coded data and, for 8-bit pages, the
// palette right behind the data. A page whose end cannot be told (no
// header, cut short, data running past its range) or whose colours the
// module takes from the page's last bytes keeps its whole range.
#include "convert/pcx/compact.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/pcx/code_extent.h"
#include "convert/report/error.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/files/safe_edit.h"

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
    uint64_t at = DCX_BLOCK_SIZE;
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        store_le32(directory.data() + 4 * (i + 1), static_cast<uint32_t>(at));
        at += kept[i];
    }
    // The pages' ranges lie in the original, so this fits its 32-bit offsets.
    result.newSize = size_with(kept);

    size_t done = 0;
    while (done < directory.size()) {
        const ssize_t n =
            pwrite(to, directory.data() + done, directory.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    at = DCX_BLOCK_SIZE;
    for (size_t i = 0; i < dir.pages.size(); ++i) {
        const int err = copy_bytes(from, static_cast<off_t>(dir.pages[i].start), to,
                                   static_cast<off_t>(at), static_cast<off_t>(kept[i]));
        if (err != 0)
            throw ToolError(path, std::string("cannot write the copy: ") + std::strerror(err));
        at += kept[i];
    }
    return result;
}

}  // namespace pcxflt::convert
