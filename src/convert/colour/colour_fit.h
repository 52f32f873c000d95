// Choosing the depth and palette of a PCX page, and the rows at that depth.
//
// Without a depth asked for, the automatic depth (raster/depth_policy.h).
//
// --depth 1 is black and white by luminance (black_white.h); a two-colour
// palette fitted to the picture is asked for separately. At 4 and 8 bits
// colours are exact whenever they fit and reduced (quantize.h) otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/colour/colour_count.h"
#include "convert/colour/quantize.h"
#include "convert/raster/image.h"

namespace pcxflt::convert {

// Produces the rows of the page at its target depth, from the top: one
// byte per pixel (a palette index) up to 8 bits, RGB triples at 24.
class RowConverter {
  public:
    virtual ~RowConverter() = default;
    virtual void next_row(uint8_t* out) = 0;
};

struct DepthRequest {
    std::optional<int> depth;  // --depth: 1, 4, 8 or 24
    Dither dither = Dither::FloydSteinberg;
    bool fittedPair = false;  // 1 bit with the two colours that fit best
};

struct SavePlan {
    int depth = 8;               // 1, 4, 8 or 24
    std::string reason;          // the depth and palette chosen and why, for -v
    std::vector<Rgb> palette;    // up to 2^depth entries, for depth 1 to 8
    bool fromTruecolor = false;  // the source held RGB pixels
    bool reduced = false;        // more colours than the depth holds: reduced
    std::unique_ptr<RowConverter> rows;
};

// A plan that pulls rows from `source` as the save asks for them. Possible
// without looking at the pixels when the target is 24 bits or black and
// white, or when the source's palette decides the depth (its own palette;
// grey levels only at a depth asked for, or when they are black and white).
// Empty otherwise.
// `source` must outlive the plan; `name` is the source file, for messages.
[[nodiscard]] std::optional<SavePlan> plan_streaming(RowSource& source, const DepthRequest& request,
                                                     const std::string& name);

// Reads every row of a true-colour source and counts its colours; empty
// when there are more than the depth holds (256 when no depth is asked
// for, 2 for the fitted pair). A file read this way is converted from a second reading.
[[nodiscard]] std::optional<ColourCounter> count_colours(RowSource& source,
                                                         const DepthRequest& request);

// A plan that maps the rows of `second` (a new reading of the counted
// source, which must outlive the plan) to the counted colours.
[[nodiscard]] SavePlan plan_counted(RowSource& second, ColourCounter counted,
                                    const DepthRequest& request, const std::string& name);

// A plan for an image in memory (which must outlive the plan).
// Colour reduction, when it is needed, runs on `threads` threads.
[[nodiscard]] SavePlan plan_in_memory(const Image& image, const DepthRequest& request,
                                      unsigned threads, const std::string& name);

}  // namespace pcxflt::convert
