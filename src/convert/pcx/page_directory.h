// Where each page of a PCX or DCX file lies, by the directory rules of the
// module's format layer (format/dcx_directory.h): a file without the DCX
// magic is one page from offset 0 to its end; a DCX page runs from its
// listed offset to the next higher listed offset, or to the end of the
// file. Listed offsets need not ascend, and replaced or deleted pages
// leave unlisted bytes behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcxflt::convert {

struct PageRange {
    uint32_t start = 0;
    uint32_t end = 0;  // just past the page's last byte
};

struct PageDirectory {
    bool dcx = false;
    uint64_t fileSize = 0;
    std::vector<PageRange> pages;  // in list order
};

// Reads the directory block of `path` (its held descriptor when it is held;
// see files/held_input.h) once. ToolError naming `path` when it cannot be
// opened or read.
[[nodiscard]] PageDirectory read_page_directory(const std::string& path);

// The same through an open descriptor, read with pread (its file position
// is neither used nor moved); `name` is for messages.
[[nodiscard]] PageDirectory read_page_directory(int fd, const std::string& name);

// Bytes of `fd` from `offset` into `out`, as many as the file holds up to
// `size`; ToolError naming `name` when a read fails.
[[nodiscard]] size_t read_at(int fd, const std::string& name, uint64_t offset, uint8_t* out,
                             size_t size);

}  // namespace pcxflt::convert
