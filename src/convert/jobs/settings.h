// Options shared by the commands that read and write images.
#pragma once

#include <cstdint>
#include <optional>

#include "convert/colour/colour_fit.h"
#include "convert/colour/quantize.h"
#include "convert/pcx/pcx_load.h"
#include "convert/png/png_encoder.h"

namespace pcxflt::convert {

class ProgressMeter;

struct Resolution {
    int32_t x = 0;
    int32_t y = 0;
};

struct ConvertSettings {
    std::optional<uint32_t> page;  // --page: one page of a PCX or DCX input
    std::optional<int> depth;      // --depth: 1, 4, 8 or 24 for PCX output
    Dither dither = Dither::FloydSteinberg;
    bool twoColours = false;        // --two-colours: 1 bit, a palette fitted to the picture
    std::optional<Resolution> dpi;  // --dpi: resolution written to the output
    uint64_t maxPixels = HOST_DEFAULT_MAX_PIXELS;
    int pngLevel = 6;  // --png-level: zlib level of PNG output
    // Threads one file's PNG compression and colour reduction may use;
    // 0: one per core.
    unsigned fileThreads = 0;
    bool noClobber = false;  // -n: never replace an existing output
    bool lenient = false;    // --lenient: damaged inputs do not fail the run
    // The output is an input re-encoded over itself (convert --in-place): a
    // damaged page does not replace it unless --lenient, since the blank
    // rows written for what is missing would then be all there is.
    bool replacesInput = false;

    [[nodiscard]] unsigned threads() const;
    [[nodiscard]] PngSettings png() const;
    bool progress = false;  // --progress: show it at once, not after a second
    // Where single conversions count their rows; none in a batch.
    ProgressMeter* meter = nullptr;

    [[nodiscard]] DepthRequest depth_request() const { return {depth, dither, twoColours}; }

    [[nodiscard]] LoadOptions load() const {
        LoadOptions options;
        options.maxPixels = maxPixels;
        return options;
    }
};

}  // namespace pcxflt::convert
