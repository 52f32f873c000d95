// Inspection: what a PCX or DCX page is, found by the rules the module
// loads it by, from the module's own pure layers: the directory
// (format/dcx_directory.h), the header fields (format/pcx_header.h), the
// depths (format/depth_table.h), the palette rules (format/load_palette.h,
// format/trailing_palette.h) and the scan for where the codes end
// (codec/code_extent.h). No rule of the format is written here again.
//
// Every read goes through the input's held descriptor with pread, so an
// inspection opens nothing and sees the one version of the file that the
// conversion reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codec/code_extent.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/page_directory.h"
#include "convert/pcx/page_layout.h"
#include "format/pcx_header.h"

namespace pcxflt::convert {

class HeldInput;

// How far inspect_page scans a page's codes: not at all (the header is
// enough), to where its first row is complete (enough to refuse a page
// without one before anything is written), or to where its codes end.
enum class ScanDepth { HeaderOnly, FirstRow, WholePage };

// Where the scan of a page's codes stands; finish_scan takes it on.
struct CodeScanState {
    codec::CodeExtentScan codes{};
    uint64_t wanted = 0;     // bytes the rows take: rows x planes x BytesPerLine
    uint64_t rowBytes = 0;   // of them, one row's
    uint64_t dataStart = 0;  // just past the header
    uint64_t at = 0;         // the next byte to scan
    bool finished = false;
};

struct PageInspection {
    std::string path;
    std::shared_ptr<const HeldInput> held;  // the descriptor every read goes through
    uint32_t asked = 0;                     // the page asked for, from 1
    uint32_t page = 0;                      // the page described: a page past the last is the last
    uint32_t pageCount = 0;  // 1 for a plain PCX file, the listed pages of a DCX file
    bool dcx = false;
    uint64_t fileSize = 0;
    PageRange range;
    uint32_t headerBytes = 0;  // of the 128 header bytes, those the page holds
    // The header at the page's start, when the page holds all 128 bytes and
    // they begin with the Manufacturer byte.
    std::optional<format::PcxHeader> header;
    std::optional<PageLayout> layout;  // from the header
    // Where the codes end, when the header gives the page a plane; while
    // the scan has not finished, how far the data fills the rows so far.
    std::optional<CodedExtent> extent;
    CodeScanState scan;

    // The header is one the probe accepts (format::is_pcx_header).
    [[nodiscard]] bool pcx_header() const;
    // fltInfo describes the page's depth (format::page_depth).
    [[nodiscard]] bool probed() const;
    // A depth fltInfo refuses but fltLoad reads: four or more planes of 8
    // bits, handed over as RGB from the first three.
    [[nodiscard]] bool read_as_rgb() const;
    // Four planes of 8 bits: red, green, blue and alpha.
    [[nodiscard]] bool rgba() const;
    // The depth of the bitmap fltLoad sets up for the page.
    [[nodiscard]] int32_t bitmap_depth() const;
    [[nodiscard]] int32_t width() const { return header ? header->width() : 0; }
    [[nodiscard]] int32_t height() const { return header ? header->height() : 0; }
    // Pixels of a row that one plane line holds (BytesPerLine x 8 / bits per
    // plane), and those of the width it leaves out: the module delivers
    // them as colour 0.
    [[nodiscard]] int64_t held_columns() const;
    [[nodiscard]] int64_t missing_columns() const;
    // The data fills the page's first row and its lines hold a pixel.
    [[nodiscard]] bool first_row_complete() const;
    // The page uses a trailing palette but ends before byte 769 of the
    // file, so that the load cannot seek to it (and fails).
    [[nodiscard]] bool palette_out_of_reach() const;
    // "page 3" in a DCX file, "the page" in a plain PCX file.
    [[nodiscard]] std::string page_name() const;
};

// Inspects page `page` (from 1) of `path`, a PCX or DCX file, through its
// held descriptor (held here when it is not yet). Throws ToolError only when
// the file cannot be opened or read; everything else is in the report.
[[nodiscard]] PageInspection inspect_page(const std::string& path, uint32_t page,
                                          ScanDepth depth = ScanDepth::WholePage);
// The same with the directory already read.
[[nodiscard]] PageInspection inspect_page(const std::string& path, const PageDirectory& dir,
                                          uint32_t page, ScanDepth depth = ScanDepth::WholePage);

// Scans the rest of the page's codes, and settles what depends on where
// they end: the trailing palette's place and the coded end.
void finish_scan(PageInspection& report);

}  // namespace pcxflt::convert
