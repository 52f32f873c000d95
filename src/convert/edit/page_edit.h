// Page edits of a PCX or DCX file: add, insert, replace and delete through
// fltSave's placement and fltDeletePage, and compact. Each runs on a copy
// of the file under the editors' lock, which replaces the file by a rename
// only once it is complete (or, asked for, on the file itself). This is the
// one place the edit protocol is written; every front end edits through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "convert/jobs/settings.h"
#include "convert/pcx/module.h"
#include "convert/raster/image.h"

namespace pcxflt::convert {

enum class EditAction { Add, Insert, Replace, Delete, Compact };

// Replace or delete the file's last page, whatever its number.
inline constexpr uint32_t kLastPage = 0xFFFFFFFFu;

struct EditRequest {
    EditAction action = EditAction::Add;
    // Insert before, replace or delete this page (from 1), or kLastPage
    // for replace and delete.
    uint32_t page = 0;
    // The new page (add, insert, replace): page settings.page (or 1) of the
    // file `image`, or when `memory` is set that image, called `memoryName`
    // in messages.
    std::string image;
    std::shared_ptr<const Image> memory;
    std::string memoryName;
    // Also rewrite the copy without the bytes no listed page uses, as
    // Compact does, before it replaces the file.
    bool compact = false;
    bool inPlace = false;  // edit the file itself (not with compact)
    ConvertSettings settings;
};

// The pages of the PCX or DCX file `path`; ToolError for any other file,
// which placement would empty (starting a new DCX file over whatever it held).
[[nodiscard]] uint32_t editable_page_count(const std::string& path);

// Runs the edit on `path` and says what it did (a Done message, as pcxtool
// prints it: "book.dcx: added page 3, now 3 pages"). ToolError naming the
// file for what cannot be done, UsageError for an edit that makes no sense.
void edit_pages(const Module& module, const std::string& path, const EditRequest& request);

}  // namespace pcxflt::convert
