// What the module's fltInfo says about a page, and the InfoProc that the
// save hands the module. Where each page lies is page_directory.h's.
#pragma once

#include <cstdint>
#include <string>

#include "convert/pcx/module.h"
#include "convert/pcx/page_directory.h"

namespace pcxflt::convert {

struct PageInspection;

struct PageProbe {
    int32_t status = 0;
    FileInfo info{};
};

// fltInfo on page `page` (from 1) of the named file, with the page count.
// Throws ToolError only when the file cannot be opened.
[[nodiscard]] PageProbe probe_page(const Module& module, const std::string& path, uint32_t page);

// The page as fltLoad will set its bitmap up, from the library's own
// inspection (page_inspection.h), refused with a ToolError when it cannot be
// loaded: no PCX header, an unsupported depth, a page past the last, no
// pixels or more than `maxPixels` pixels, not one complete row of data.
[[nodiscard]] FileInfo require_page(const Module& module, const std::string& path, uint32_t page,
                                    uint64_t maxPixels);
[[nodiscard]] FileInfo require_page(const PageInspection& report, uint64_t maxPixels);

// Where the save's InfoProc finds fltInfo: InfoProc has no context
// argument. Set once, before any save.
void set_info_entry(FltInfoFn entry);

// The InfoProc handed to fltSave: opens the file read-only and asks fltInfo.
int32_t info_proc(const char* fileName, FileInfo* info, int32_t zero1, int32_t zero2) noexcept;

}  // namespace pcxflt::convert
