// Images a caller holds in memory, as the rows the library's readers give:
// the same picture read from a PNG or PNM file gives the same rows, palette
// and flags, so it converts to the same bytes.
#pragma once

#include <memory>
#include <string>

#include "convert/raster/image.h"
#include "pcxflt/convert.h"

namespace pcxflt::convert {

// What messages call the image.
[[nodiscard]] std::string image_name(const PcxConvImage& image);

// A copy of the caller's image: INDEX1 and INDEX8 as a palette PNG reads
// (or, INDEX1 without a palette, as a PBM file reads), GREY8 as a PGM file,
// RGB24 as a PPM file, RGBA32 composited onto white as an RGBA PNG is (with
// the same note). UsageError for an image that is not what it says.
[[nodiscard]] std::shared_ptr<const Image> import_image(const PcxConvImage& image,
                                                        uint64_t maxPixels);

}  // namespace pcxflt::convert
