// For the PDF and TIFF tests: PCX pages of every kind made in code, the
// peer programs that read what pcxtool writes (poppler, qpdf, libtiff's
// tools, ImageMagick), and the pages as pcxtool decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "tool_support.h"

namespace pcxflt::tool_test {

// One PCX page: `bits` 1, 2, 4 (four planes of 1 bit), 8 or 24 (three
// planes of 8 bits); `palette` has 2, 4, 16 or 256 entries (none for 24).
struct PageSpec {
    const char* name;
    int bits;
    int16_t width;
    int16_t height;
    int16_t xDpi;  // 0: the header says nothing
    int16_t yDpi;
    std::vector<Colour> palette;
};

// The page's index (or, at 24 bits, its colour) at x, y: varies along
// both axes, so that shifted, flipped or repeated rows show.
[[nodiscard]] Colour spec_colour(const PageSpec& spec, int32_t x, int32_t y);
[[nodiscard]] Bytes pcx_page(const PageSpec& spec);
[[nodiscard]] Bytes dcx_of(const std::vector<PageSpec>& specs);

// A page of each kind, at odd widths and a resolution of its own: black
// and white both ways round, two colours, 2-bit, 4-bit colour and grey
// ramp, 8-bit colour, grey and shuffled grey, true colour.
[[nodiscard]] std::vector<PageSpec> every_page_kind();

// A fax page: 1728 x `height` at 204 x 196 dpi, black text-like strokes on
// white, as Group 4 codes real faxes.
[[nodiscard]] PageSpec fax_page(int16_t height);

// Page `page` of `file` as pcxtool decodes it (through a PNG).
[[nodiscard]] Picture decoded_page(const TempDir& dir, const std::string& file, uint32_t page);

struct PeerResult {
    int exit_code = -1;  // -1: could not be run
    std::string out;
    std::string err;
};

// Runs a program found on PATH, its output streams captured.
[[nodiscard]] PeerResult run_peer(const std::vector<std::string>& argv);
// Runs it and records a test failure unless it exits with 0.
PeerResult run_peer_ok(const std::vector<std::string>& argv);

// `pdfimages -list`: one row per image.
struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string colour;    // gray, index, rgb
    int bits = 0;          // bits per component
    std::string encoding;  // ccitt, image (Flate), ...
    int xPpi = 0;
    int yPpi = 0;
};
[[nodiscard]] std::vector<PdfImage> pdf_images(const std::string& pdf);

// Page sizes in points from `pdfinfo`, page by page.
[[nodiscard]] std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& pdf);

}  // namespace pcxflt::tool_test
