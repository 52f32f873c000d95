// Choosing the depth and palette of a PCX page, and the rows at that depth.
//
// Exact whenever the colours fit: an indexed image keeps its palette and
// indices, an image of at most 2, 16 or 256 distinct colours gets an exact
// palette; only otherwise are colours reduced (quantize.h). Without a depth
// asked for, the smallest of 1, 4, 8 and 24 bits that holds the image
// exactly is taken.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour_count.h"
#include "image.h"
#include "quantize.h"

namespace pcxtool {

// Produces the rows of the page at its target depth, from the top: one
// byte per pixel (a palette index) up to 8 bits, RGB triples at 24.
class RowConverter {
  public:
    virtual ~RowConverter() = default;
    virtual void next_row(uint8_t* out) = 0;
};

struct SavePlan {
    int depth = 8;                // 1, 4, 8 or 24
    std::vector<Rgb> palette;     // up to 2^depth entries, for depth 1 to 8
    bool from_truecolor = false;  // the source held RGB pixels
    std::unique_ptr<RowConverter> rows;
};

// A plan that pulls rows from `source` as the save asks for them. Possible
// without looking at the pixels when the target is 24 bits, or when the
// source's palette fits the target depth (its own palette; grey levels only
// at a depth asked for). Empty otherwise.
// `source` must outlive the plan; `name` is the source file, for messages.
[[nodiscard]] std::optional<SavePlan> plan_streaming(RowSource& source, std::optional<int> depth,
                                                     const std::string& name);

// Reads every row of a true-colour source and counts its colours; empty
// when there are more than the depth holds (256 when no depth is asked
// for). A file read this way is converted from a second reading.
[[nodiscard]] std::optional<ColourCounter> count_colours(RowSource& source,
                                                         std::optional<int> depth);

// A plan that maps the rows of `second` (a new reading of the counted
// source, which must outlive the plan) to the counted colours.
[[nodiscard]] SavePlan plan_counted(RowSource& second, ColourCounter counted,
                                    std::optional<int> depth, const std::string& name);

// A plan for an image in memory (which must outlive the plan).
[[nodiscard]] SavePlan plan_in_memory(const Image& image, std::optional<int> depth, Dither dither,
                                      const std::string& name);

}  // namespace pcxtool
