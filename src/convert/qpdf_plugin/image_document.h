// A PDF document of image pages, its structure made and written by qpdf:
// each page one image that fills it. The caller codes the images; this
// part only describes them and hands qpdf their bytes when it writes them.
//
// The interface uses the standard library alone, and the part is compiled
// as C++17: qpdf 11's headers do not compile as C++20 with clang (JSON.hh
// destroys a vector of an incomplete type), which the tidy configuration
// uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace pcxflt::convert {

struct PdfImagePage {
    int32_t width = 0;  // pixels
    int32_t height = 0;
    double widthPoints = 0;  // the page's size
    double heightPoints = 0;
    enum class Space { Gray, Rgb, Indexed };
    Space space = Space::Gray;
    std::string lookup;  // Indexed: red, green, blue of each entry
    int bits = 8;        // bits per component
    // CCITT Group 4 (K -1) when true, else Flate with PNG predictors.
    bool fax = false;
    bool blackIs1 = false;  // fax: 1 bits are black (indices), not 0
    int colours = 1;        // Flate: samples a pixel
    // The coded image, handed over when qpdf writes the page (after
    // add_page returns): `send` passes every byte, in order, to the
    // function it is given, in as few pieces as it can (qpdf gathers each
    // stream in one string, which grows once for one piece, by doubling for
    // many). The same bytes each time it is called.
    using Piece = std::function<void(const uint8_t*, size_t)>;
    std::function<void(const Piece&)> send;
};

class ImageDocument {
  public:
    ImageDocument();
    ~ImageDocument();
    ImageDocument(const ImageDocument&) = delete;
    ImageDocument& operator=(const ImageDocument&) = delete;

    // Both throw what qpdf throws (std::exception) and what `send` throws.
    void add_page(const PdfImagePage& page);
    // Writes the document to `file` (left open); `description` names it in
    // qpdf's messages. `id` becomes the first word of the file's /ID.
    void write(FILE* file, const std::string& description, const std::string& id);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace pcxflt::convert
