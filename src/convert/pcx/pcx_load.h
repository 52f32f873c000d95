// Loading PCX and DCX pages through the module's fltLoad.
#pragma once

#include <cstdint>
#include <string>

#include "convert/pcx/module.h"
#include "convert/pcx/page_inspection.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/raster/image.h"

namespace pcxflt::convert {

struct LoadOptions {
    uint64_t maxPixels = HOST_DEFAULT_MAX_PIXELS;
    // The module reads the file in blocks of this size.
    int32_t readSize = 256 * 1024;
};

// Pages of four or more 8-bit planes: fltInfo refuses their depth, but
// fltLoad hands them over as byte triples from the first three planes.
// Decided from the library's inspection; `probe` is no longer consulted.
[[nodiscard]] bool read_as_rgb(const std::string& path, uint32_t page, const PageProbe& probe);

// Hands each row to `sink` as fltLoad delivers it: the bitmap is set up by
// the library from its inspection (Flags bit 0) and holds no pixel storage,
// so memory does not grow with the page's height. A page of four 8-bit
// planes comes with its alpha (alpha_plane.h) to a sink that keeps alpha,
// as RGB without it to any other. ToolError when the page cannot be
// converted (require_convertible).
void stream_page(const Module& module, const PageInspection& report, const LoadOptions& options,
                 RowSink& sink);
// The same, inspecting the page first.
void stream_page(const Module& module, const std::string& path, uint32_t page,
                 const LoadOptions& options, RowSink& sink);

// Loads the page into memory: fltLoad sets the bitmap up with
// HostInitBitmap and the callback stores each row into it. A cut page is
// held only while the rows without data cost no more than those with it
// would allow (see pcx_load.cpp).
[[nodiscard]] Image load_page(const Module& module, const PageInspection& report,
                              const LoadOptions& options);
[[nodiscard]] Image load_page(const Module& module, const std::string& path, uint32_t page,
                              const LoadOptions& options);

}  // namespace pcxflt::convert
