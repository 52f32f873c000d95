// What the module's fltInfo says about a page, and where each page of a
// file lies according to its DCX directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/pcx/module.h"

namespace pcxflt::convert {

struct PageRange {
    uint32_t start = 0;
    uint32_t end = 0;  // just past the page's last byte
};

// The pages of a file as its directory lists them. A file without the DCX
// magic is one page from offset 0 to its end. A page runs to the next
// higher listed offset, or to the end of the file: listed offsets need
// not ascend, and replaced or deleted pages leave unlisted bytes behind.
// The module reads its directories by the same rules (src/format/
// dcx_directory.h) but hands out no page offsets, and pcxtool sees only
// the public headers, so it reads the list itself.
struct PageDirectory {
    bool dcx = false;
    uint64_t fileSize = 0;
    std::vector<PageRange> pages;
};
[[nodiscard]] PageDirectory read_page_directory(const std::string& path);

struct PageProbe {
    int32_t status = 0;
    FileInfo info{};
};

// fltInfo on page `page` (from 1) of the named file, with the page count.
// Throws ToolError only when the file cannot be opened.
[[nodiscard]] PageProbe probe_page(const Module& module, const std::string& path, uint32_t page);

// As probe_page, but a page that cannot be loaded is a ToolError: no PCX
// header, an unsupported depth, a page past the last, no pixels, or more
// than `maxPixels` pixels.
[[nodiscard]] FileInfo require_page(const Module& module, const std::string& path, uint32_t page,
                                    uint64_t maxPixels);

// Where the save's InfoProc finds fltInfo: InfoProc has no context
// argument. Set once, before any save.
void set_info_entry(FltInfoFn entry);

// The InfoProc handed to fltSave: opens the file read-only and asks fltInfo.
int32_t info_proc(const char* fileName, FileInfo* info, int32_t zero1, int32_t zero2) noexcept;

}  // namespace pcxflt::convert
