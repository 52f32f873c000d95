// A small host over the real module and libpcxhost: probe, load into
// colours, save an in-memory picture through the three conversion
// procedures, place and delete pages.
#pragma once

#include <cstdint>
#include <string>

#include "integration/loaded_module.h"
#include "integration/probe_page.h"
#include "interop/picture.h"
#include "pcxflt/host.h"

namespace pcxflt::interop {

using test::ProbedPage;
using test::ProbePage;

struct LoadedPage {
    int32_t status = -1;
    int32_t bits_per_pixel = 0;  // of the bitmap the load set up
    int32_t colours = 0;         // BitmapDesc.nColors
    RgbImage image;              // rows through the bitmap's palette (or as triples)
    std::string problems;        // rows missing, repeated or out of order; bad indices
};

// fltLoad with a callback that keeps every row, then each pixel looked up
// in the palette the load made (HostPaletteTable: blue, green, red, 0).
// 24-bit rows are byte triples in plane order: red, green, blue for files
// of other writers.
LoadedPage load_page(const test::LoadedModule& module, const std::string& path, uint32_t page);

// Where fltSave puts the page.
struct Placement {
    uint32_t save_flags = 0;     // SAVE_REPLACE, SAVE_INSERT
    uint32_t convert_flags = 0;  // CONVERT_APPEND
    int32_t page = 1;

    static Placement new_file() { return {}; }
    static Placement append() { return {0, CONVERT_APPEND, 1}; }
    static Placement insert_at(int32_t p) { return {SAVE_INSERT, 0, p}; }
    static Placement replace(int32_t p) { return {SAVE_REPLACE, 0, p}; }
};

// fltSave of the picture at `bits` (1, 4, 8, 24). The host's bitmap holds
// the picture at that depth already (palette indices packed from the most
// significant bit, or red, green, blue triples), so the conversion
// procedures copy rows and hand over the palette without converting.
int32_t save_picture(const test::LoadedModule& module, const std::string& path,
                     const Picture& picture, int32_t bits, Placement placement);

int32_t delete_page(const test::LoadedModule& module, const std::string& path, uint32_t page);

}  // namespace pcxflt::interop
