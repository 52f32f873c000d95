// The conversions behind the commands: one page to one file, pages into a
// DCX file, a page placed into an existing file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/files/file_kind.h"
#include "convert/files/held_input.h"
#include "convert/jobs/settings.h"
#include "convert/pcx/module.h"
#include "convert/pcx/page_directory.h"
#include "convert/pcx/pcx_save.h"

namespace pcxflt::convert {

struct InputFile {
    std::string path;  // for an image in memory, the name messages give it
    FileKind kind = FileKind::Unknown;
    // Open while the input is in use: every reader reads this one file.
    std::shared_ptr<const HeldInput> held;
    // PCX and DCX inputs: where each page lies, read once when opened.
    std::shared_ptr<const PageDirectory> pages;
    // An image a caller of the library holds in memory (kind Unknown): it
    // converts as the same picture read from a PNG or PNM file would.
    std::shared_ptr<const Image> memory;
    [[nodiscard]] bool pcx() const { return kind == FileKind::Pcx || kind == FileKind::Dcx; }
    // May hold several pages: PCX/DCX, TIFF, and PNM files of images in a row.
    [[nodiscard]] bool paged() const {
        return pcx() || kind == FileKind::Pnm || kind == FileKind::Tiff;
    }
};

// Recognises the file by content; ToolError for files pcxtool cannot read.
[[nodiscard]] InputFile open_input(const std::string& path);

// An image in memory as an input of one page, called `name` in messages.
[[nodiscard]] InputFile memory_input(std::string name, std::shared_ptr<const Image> image);

// Pages of a PCX or DCX input (fltInfo's count), images of a PNM input,
// directories of a TIFF input; 1 for PNG.
[[nodiscard]] uint32_t page_count(const Module& module, const InputFile& input);

// One page of an input: `page` counts from 1 and matters for PCX/DCX and PNM.
struct PageRef {
    InputFile input;
    uint32_t page = 1;
};

// Converts one page into a PNG, PNM or single-page PCX/DCX/PDF/TIFF file.
void convert_to_file(const Module& module, const PageRef& source, const OutputFormat& format,
                     const std::string& output, const ConvertSettings& settings);

// Writes a new DCX file holding `pages` in order.
void write_dcx(const Module& module, const std::vector<PageRef>& pages, const std::string& output,
               const ConvertSettings& settings);

// Writes a new DCX, PDF or TIFF file (holds_pages(format)) holding `pages`
// in order, one page of the file for each.
void write_pages(const Module& module, const std::vector<PageRef>& pages,
                 const OutputFormat& format, const std::string& output,
                 const ConvertSettings& settings);

// Saves `source` into the PCX or DCX file `path` in place, at `target`;
// messages name `displayName`. The source is read and converted
// completely before the file is touched.
void place_page(const Module& module, const PageRef& source, const std::string& path,
                const std::string& displayName, const SaveTarget& target,
                const ConvertSettings& settings);

}  // namespace pcxflt::convert
