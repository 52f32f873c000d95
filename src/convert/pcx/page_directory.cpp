// The directory through the format layer's list rules, read once.
#include "convert/pcx/page_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "convert/files/held_input.h"
#include "convert/report/error.h"
#include "format/dcx_directory.h"
#include "format/limits.h"

namespace pcxflt::convert {

// Turns a file's first block into a list of page byte ranges. The path overload holds the input
// and hands its descriptor to the other overload, which takes the size from fstat and the block
// through read_at. read_at loops because pread may return less than asked, so a count below `size`
// means the file ended there.
size_t read_at(int fd, const std::string& name, uint64_t offset, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any byte was read; `done` is unchanged, so the same offset is
            // tried again.
            if (errno == EINTR) continue;
            throw ToolError(name, std::string("cannot read: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

PageDirectory read_page_directory(int fd, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) != 0) throw ToolError(name, std::strerror(errno));
    // A short file reads as if padded with zeros, as the module reads it.
    std::array<uint8_t, format::kDirectoryBlockSize> block{};
    (void)read_at(fd, name, 0, block.data(), block.size());

    PageDirectory dir;
    dir.fileSize = static_cast<uint64_t>(st.st_size);
    // The module sees the file through 32-bit offsets.
    const auto size32 = static_cast<uint32_t>(std::min<uint64_t>(dir.fileSize, UINT32_MAX));
    dir.dcx = format::has_dcx_magic(block.data());
    if (!dir.dcx) {
        dir.pages.push_back(PageRange{0, size32});
        return dir;
    }
    const uint32_t count = format::count_pages(block.data());
    dir.pages.reserve(count);
    // Word 0 holds the magic, so page n is word n and lands at index n - 1.
    for (uint32_t page = 1; page <= count; ++page) {
        const uint32_t start = format::directory_word(block.data(), page);
        const uint32_t end = format::find_page_end(block.data(), start, size32);
        // Keeps end from falling below start, so that the unsigned end - start cannot wrap: start
        // 5000 with end 4500 becomes the empty range 5000 to 5000.
        dir.pages.push_back(PageRange{start, std::max(start, end)});
    }
    return dir;
}

PageDirectory read_page_directory(const std::string& path) {
    const auto held = hold_input(path);
    return read_page_directory(held->fd(), path);
}

}  // namespace pcxflt::convert
