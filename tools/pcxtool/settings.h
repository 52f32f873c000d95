// Options shared by the commands that read and write images.
#pragma once

#include <cstdint>
#include <optional>

#include "pcx_load.h"
#include "png_encoder.h"
#include "quantize.h"

namespace pcxtool {

struct ConvertSettings {
    std::optional<uint32_t> page;  // --page: one page of a PCX or DCX input
    std::optional<int> depth;      // --depth: 1, 4, 8 or 24 for PCX output
    Dither dither = Dither::FloydSteinberg;
    std::optional<int32_t> dpi;  // --dpi: resolution written to the output
    uint64_t max_pixels = HOST_DEFAULT_MAX_PIXELS;
    int png_level = 6;         // --png-level: zlib level of PNG output
    unsigned png_threads = 0;  // PNG compression threads; 0: one per core
    bool no_clobber = false;   // -n: never replace an existing output
    bool lenient = false;      // --lenient: damaged inputs do not fail the run

    [[nodiscard]] PngSettings png() const;

    [[nodiscard]] LoadOptions load() const {
        LoadOptions options;
        options.max_pixels = max_pixels;
        return options;
    }
};

}  // namespace pcxtool
