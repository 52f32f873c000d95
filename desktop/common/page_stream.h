// Where each row's codes end in a page that is still arriving, so that a
// decoder reading the page from a file that grows can be held back until
// the bytes it will read are there. The module reads a page's data from
// its header on, in blocks of the load's read size, a block when it first
// needs one of its bytes, and takes the whole block as the page's: a block
// reaching past the bytes that have come would hand over what stands
// there (the zeros of a file held at its final length) as codes, and one
// read short would end the data for good (or shrink every later read). So
// row r may be decoded once the file holds the end of row r's codes plus
// one read size more, or is complete.
//
// The codes are scanned with the codec's own code-extent scan (the
// format's rule of how far a run's codes reach, as the decoder takes them),
// row by row, each row owing what the run that ended the one before left
// over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/code_extent.h"

namespace pcxflt::desktop {

// How a page's data lies, from its header.
struct PageStreamPlan {
    uint64_t dataStart = 0;  // the page's first code byte
    uint64_t rowBytes = 0;   // planes x BytesPerLine: what one row takes from the codes
    int32_t rows = 0;
};

// The plan for the page whose 128-byte header starts at `pageStart`, when
// its rows can be decoded before the file is complete: run-length coded
// (Encoding not 0), with lines, and without the 256-colour palette at the
// page's end that the module reads before the first row. Nothing otherwise.
[[nodiscard]] std::optional<PageStreamPlan> plan_page_stream(const uint8_t* header,
                                                             uint64_t pageStart);

class RowExtents {
  public:
    explicit RowExtents(const PageStreamPlan& plan);

    // Takes the file's bytes [offset, offset + size) in order; bytes before
    // the data or already taken are skipped.
    void feed(uint64_t offset, const uint8_t* bytes, size_t size);

    // Rows whose codes have all arrived.
    [[nodiscard]] int32_t rows_complete() const { return static_cast<int32_t>(ends_.size()); }
    // Just past the last code byte of row `row` (< rows_complete()).
    [[nodiscard]] uint64_t row_end(int32_t row) const { return ends_[static_cast<size_t>(row)]; }
    // The next byte the walk wants.
    [[nodiscard]] uint64_t position() const { return position_; }

  private:
    void next_row();

    PageStreamPlan plan_;
    uint64_t position_;
    codec::CodeExtentScan scan_;
    std::vector<uint64_t> ends_;
};

}  // namespace pcxflt::desktop
