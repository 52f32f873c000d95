// The fourth plane of a page of four 8-bit planes (RGBA): its alpha. The
// module hands such a page over as RGB from its first three planes and
// leaves the fourth; the library decodes it here with the codec's own run
// decoder (codec::DecodeRleLine, or codec::read_raw_line for stored lines:
// the very code the module loads with), over the page's data only, so that
// the alpha is zero where the data is cut, as the colours are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "convert/pcx/page_inspection.h"

namespace pcxflt::convert {

// Reads the alpha of an RGBA page row by row, from the top: one input block
// and one row of plane lines, whatever the page's height.
class AlphaPlaneReader {
  public:
    // `report` describes an RGBA page (PageInspection::rgba()).
    explicit AlphaPlaneReader(const PageInspection& report);
    ~AlphaPlaneReader();
    AlphaPlaneReader(const AlphaPlaneReader&) = delete;
    AlphaPlaneReader& operator=(const AlphaPlaneReader&) = delete;

    // The next row's alpha: the page's width in bytes.
    void read_row(uint8_t* out);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The alpha of page `page` of `path`: height rows of width bytes, each
// `stride` bytes after the one before (stride at least the width). Throws
// ToolError naming the file when the page cannot be converted (as
// require_convertible, with `maxPixels`) or is not a page of four 8-bit
// planes.
void read_alpha_plane(const std::string& path, uint32_t page, uint8_t* out, size_t stride,
                      uint64_t maxPixels);
// The same for a page already inspected.
void read_alpha_plane(const PageInspection& report, uint8_t* out, size_t stride,
                      uint64_t maxPixels);

}  // namespace pcxflt::convert
