// Test content for the codec benchmarks: images of a few typical kinds,
// already split into plane lines as a PCX file stores them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pcxflt::bench {

enum class ContentKind {
    Photo,      // smooth colour with +-8 noise: short runs, many literals
    Document,   // white page, text-like strokes, flat bands: long runs
    Noise,      // uniform bytes, a quarter of them 0xC0 or above
    OneColour,  // one colour everywhere: nothing but full runs
    Dithered,   // a photo dithered to 1 bit per pixel
    Fax,        // black printed text on white, nothing grey: a faxed letter
};

[[nodiscard]] std::string_view content_name(ContentKind kind);

// How the pixels are stored: bits per pixel in one plane (1 or 8) and planes.
struct PlaneLayout {
    int32_t bitsPerPixel;
    int32_t nPlanes;
};

// The layout a file of this kind would have: photo and one colour 24-bit
// (three 8-bit planes), document and noise 8-bit, dithered and fax 1-bit.
[[nodiscard]] PlaneLayout natural_layout(ContentKind kind);

struct Content {
    int32_t width = 0;
    int32_t height = 0;
    PlaneLayout layout{};
    int32_t bytesPerLine = 0;  // one plane line, even, as the save writes it
    // height * nPlanes plane lines of bytesPerLine bytes, in file order.
    std::vector<uint8_t> lines;

    [[nodiscard]] size_t line_count() const {
        return static_cast<size_t>(height) * static_cast<size_t>(layout.nPlanes);
    }
    [[nodiscard]] const uint8_t* line(size_t index) const {
        return lines.data() + index * static_cast<size_t>(bytesPerLine);
    }
};

// Deterministic for given arguments.
[[nodiscard]] Content make_content(ContentKind kind, int32_t width, int32_t height,
                                   PlaneLayout layout);
[[nodiscard]] inline Content make_content(ContentKind kind, int32_t width, int32_t height) {
    return make_content(kind, width, height, natural_layout(kind));
}

// The page's run-length code: every plane line coded on its own, in order.
[[nodiscard]] std::vector<uint8_t> encode_content(const Content& content);

}  // namespace pcxflt::bench
