// Saving a page through the module's fltSave, with the library's own
// conversion procedures, as a new file or placed into a DCX file.
#pragma once

#include <cstdint>
#include <string>

#include "convert/colour/colour_fit.h"
#include "convert/jobs/progress.h"
#include "convert/pcx/module.h"

namespace pcxflt::convert {

enum class Placement {
    NewFile,  // a single-page PCX file replaces any file of that name
    Append,   // CONVERT_APPEND: the page goes after the last one
    Insert,   // SAVE_INSERT at `page`
    Replace,  // SAVE_REPLACE of `page`
};

struct SaveTarget {
    Placement placement = Placement::NewFile;
    int32_t page = 1;
};

struct PageGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
};

// Writes the page that `plan` describes into the file `path`. Throws
// ToolError naming `displayName` (the file the user asked for, when `path`
// is a temporary file), or the source when reading it failed.
// Each row converted counts on `meter` when there is one.
void save_page(const Module& module, const std::string& path, const std::string& displayName,
               const PageGeometry& geometry, SavePlan& plan, const SaveTarget& target,
               ProgressMeter* meter = nullptr);

// PCX pages are at most 32768 pixels a side (16-bit signed header fields);
// throws ToolError naming `name` otherwise.
void check_pcx_size(const std::string& name, int32_t width, int32_t height, int depth);

}  // namespace pcxflt::convert
