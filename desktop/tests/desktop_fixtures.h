// Fixtures for the desktop adapters' tests: one file of every page kind the
// module reads, made in code with the test builders, and the reference
// pixels of each from pcxtool (`pcxtool convert --page N FILE OUT.ppm`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pcx_builder.h"

namespace pcxflt::desktop_test {

using test::Bytes;

struct PageKind {
    const char* name;  // also the test's name
    Bytes (*build)();
    int32_t width;
    int32_t height;
    int32_t xDpi;  // as the header gives them
    int32_t yDpi;
    int32_t pages;  // in the file
};

// 1, 2, 4 and 8 bits in one plane (the last with and without its 256-colour
// palette), 1-bit pages of three and four planes, 24 bits, four 8-bit
// planes, a page whose data is cut short, run-length and stored lines, and
// a DCX book whose page 1 is shown.
[[nodiscard]] const std::vector<PageKind>& page_kinds();

// A 24-bit page of 800 x 600 pixels, whose codes span several of the
// module's read blocks.
[[nodiscard]] Bytes large_rgb_page();
// The same size, its codes runs of 2 and 3 bytes that run on over the
// ends of plane lines and rows.
[[nodiscard]] Bytes large_carried_runs_page();
// large_rgb_page as page 1 of a DCX book of two pages.
[[nodiscard]] Bytes large_book();
// large_rgb_page, and large_book, ending seven eighths into page 1's
// codes: the rows past the end are zeros.
[[nodiscard]] Bytes large_cut_page();
[[nodiscard]] Bytes large_cut_book();

// A book of three pages of different sizes and kinds.
[[nodiscard]] Bytes three_page_book();
struct BookPage {
    int32_t width;
    int32_t height;
    int32_t xDpi;
};
[[nodiscard]] const std::vector<BookPage>& three_page_book_pages();

// Pixels as RGB triples, row after row.
struct Rgb8 {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The reference: pcxtool's decode of page `page` of `path`, via a PPM file
// in `scratchDir`. Fails the running test when pcxtool fails (a cut page
// still converts; pcxtool then warns and exits with 1).
[[nodiscard]] Rgb8 pcxtool_pixels(const std::string& path, int page, const std::string& scratchDir);

// Runs a program (argv[0] found on PATH when it has no slash) with extra
// environment entries; returns its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        std::string* output = nullptr);

// The header bytes of a PCX file that a test may name: byte 3 (bits per
// plane) and byte 65 (planes).
struct SavedDepth {
    int bitsPerPlane = 0;
    int planes = 0;
};
[[nodiscard]] SavedDepth saved_depth(const Bytes& file, uint32_t pageOffset = 0);

// The depth pcxtool saves a picture at when no depth is asked for
// (`pcxtool convert INPUT OUT.pcx`, OUT in `scratchDir`): of the file
// `input` (PNG or PNM), or of `picture` written as a PPM file there.
[[nodiscard]] SavedDepth pcxtool_saved_depth(const std::string& input,
                                             const std::string& scratchDir);
[[nodiscard]] SavedDepth pcxtool_saved_depth(const Rgb8& picture, const std::string& scratchDir);

}  // namespace pcxflt::desktop_test
