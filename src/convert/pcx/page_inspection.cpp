// A page's inspection, from the pure layers' rules over bytes read with pread.
#include "convert/pcx/page_inspection.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "convert/files/held_input.h"
#include "format/dcx_directory.h"
#include "format/depth_table.h"
#include "format/limits.h"
#include "format/load_palette.h"
#include "format/trailing_palette.h"

namespace pcxflt::convert {
namespace {

// The scan reads the page in blocks of this size.
constexpr size_t kScanBlock = size_t{1} << 18;

// Where the load takes the page's colours from, as a listing names it.
PaletteKind palette_kind(const format::PcxHeader& header, bool trailingFound) {
    switch (format::choose_load_palette(header)) {
        case format::LoadPalette::HostDefault:
        case format::LoadPalette::FixedEight: return PaletteKind::Default;
        case format::LoadPalette::Trailing:
            return trailingFound ? PaletteKind::Trailing : PaletteKind::Default;
        case format::LoadPalette::HeaderColours:
        case format::LoadPalette::HeaderFour: return PaletteKind::Header;
        case format::LoadPalette::TwoColours:
            return format::two_colours_are_black_white(header) ? PaletteKind::Default
                                                               : PaletteKind::Header;
        case format::LoadPalette::None: break;
    }
    return PaletteKind::None;
}

PageLayout layout_of(const format::PcxHeader& header) {
    PageLayout layout;
    layout.planes = header.NPlanes;
    layout.bitsPerPlane = header.BitsPerPixel;
    layout.version = header.Version;
    layout.encoding = header.Encoding;
    layout.palette = palette_kind(header, false);
    return layout;
}

int fd_of(const PageInspection& report) {
    return report.held->fd();
}

bool byte_is(const PageInspection& report, uint64_t offset, uint8_t value) {
    uint8_t byte = 0;
    return read_at(fd_of(report), report.path, offset, &byte, 1) == 1 && byte == value;
}

// The extent as far as the scan has come.
void note_progress(PageInspection& report) {
    CodedExtent& extent = *report.extent;
    const CodeScanState& s = report.scan;
    extent.decoded = s.wanted - s.codes.owed;
    extent.dataEnd = s.at;
    extent.end = s.at;
    extent.cut = extent.decoded < s.wanted;
    extent.firstShortRow = s.rowBytes == 0 ? 0 : static_cast<int32_t>(extent.decoded / s.rowBytes);
}

// Scans on until the data fills `untilDecoded` bytes of the rows, or ends.
void scan_until(PageInspection& report, uint64_t untilDecoded) {
    CodeScanState& s = report.scan;
    if (s.finished) return;
    const uint64_t pageEnd = report.range.end;
    std::vector<uint8_t> block;
    while (!codec::code_extent_found(s.codes) && s.wanted - s.codes.owed < untilDecoded &&
           s.at < pageEnd) {
        if (block.empty()) block.resize(kScanBlock);
        const auto want = static_cast<size_t>(std::min<uint64_t>(block.size(), pageEnd - s.at));
        const size_t got = read_at(fd_of(report), report.path, s.at, block.data(), want);
        if (got == 0) break;  // the file is shorter than it was
        s.at += codec::scan_code_extent(s.codes, std::span(block.data(), got));
    }
    note_progress(report);
}

// Stored lines (Encoding 0): the bytes themselves, as far as the page has them.
void take_stored(PageInspection& report) {
    CodeScanState& s = report.scan;
    const uint64_t available = report.range.end > s.dataStart ? report.range.end - s.dataStart : 0;
    const uint64_t taken = std::min(s.wanted, available);
    s.codes.owed = s.wanted - taken;
    s.at = s.dataStart + taken;
    s.finished = true;
    note_progress(report);
}

// Where the load finds the palette of a page that uses a trailing one.
void place_trailing_palette(PageInspection& report) {
    CodedExtent& extent = *report.extent;
    const PageRange& range = report.range;
    if (format::looks_behind_codes(range.start) && !extent.cut &&
        format::palette_fits_behind_codes(extent.dataEnd, range.end) &&
        byte_is(report, extent.dataEnd, format::kTrailingPaletteMarker)) {
        extent.trailingPalette = true;
        extent.end = extent.dataEnd + format::kTrailingPaletteOffsetFromEnd;
        report.layout->palette = PaletteKind::Trailing;
        return;
    }
    // Whatever the page's last 769 bytes hold is what the load takes its
    // colours from (or not): they stay with the page.
    extent.paletteAtPageEnd = true;
    const int32_t marker = format::palette_marker_at_page_end(range.end);
    if (marker < 0 ||
        !byte_is(report, static_cast<uint64_t>(marker), format::kTrailingPaletteMarker)) {
        return;
    }
    report.layout->palette = PaletteKind::Trailing;
    if (!extent.cut && static_cast<uint64_t>(marker) == extent.dataEnd) {
        // The usual layout: the palette right behind the codes, at the end.
        extent.trailingPalette = true;
        extent.paletteAtPageEnd = false;
        extent.end = range.end;
    }
}

void settle(PageInspection& report) {
    CodeScanState& s = report.scan;
    s.finished = true;
    // A count byte whose value the data lacks expands to nothing and is
    // not part of the data.
    if (!codec::code_extent_found(s.codes) && s.codes.countPending) s.at -= 1;
    note_progress(report);
    if (format::uses_trailing_palette(*report.header)) place_trailing_palette(report);
}

PageInspection describe(const std::string& path, std::shared_ptr<const HeldInput> held,
                        const PageDirectory& dir, uint32_t asked, uint32_t located,
                        const PageRange& range) {
    PageInspection report;
    report.path = path;
    report.held = std::move(held);
    report.asked = asked;
    report.page = located;
    report.pageCount = static_cast<uint32_t>(dir.pages.size());
    report.dcx = dir.dcx;
    report.fileSize = dir.fileSize;
    report.range = range;

    std::array<uint8_t, format::kHeaderSize> bytes{};
    const uint64_t inPage = range.end - range.start;
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(bytes.size(), inPage));
    report.headerBytes =
        static_cast<uint32_t>(read_at(report.held->fd(), path, range.start, bytes.data(), wanted));
    if (report.headerBytes < format::kHeaderSize) return report;
    const format::PcxHeader header = format::parse_header(format::HeaderBytes(bytes));
    if (header.Manufacturer != format::kManufacturerPcx) return report;
    report.header = header;
    report.layout = layout_of(header);
    if (header.NPlanes < 1) return report;  // no plane lines to take codes for

    // BytesPerLine of 0 or below decodes nothing: the rows stay blank and
    // no code byte is taken.
    CodeScanState& s = report.scan;
    s.rowBytes = static_cast<uint64_t>(header.NPlanes) *
                 static_cast<uint64_t>(std::max<int32_t>(header.BytesPerLine, 0));
    s.wanted = s.rowBytes * static_cast<uint64_t>(std::max(header.height(), 0));
    s.dataStart = uint64_t{range.start} + format::kHeaderSize;
    s.at = s.dataStart;
    s.codes = codec::start_code_extent(s.wanted);
    report.extent = CodedExtent{};
    report.extent->rows = std::max(header.height(), 0);
    if (header.Encoding == format::kEncodingStored) {
        take_stored(report);
        if (format::uses_trailing_palette(header)) place_trailing_palette(report);
    } else {
        note_progress(report);
    }
    return report;
}

}  // namespace

bool PageInspection::pcx_header() const {
    return header && format::is_pcx_header(*header);
}

bool PageInspection::probed() const {
    return pcx_header() && format::page_depth(header->depth()).probed;
}

bool PageInspection::read_as_rgb() const {
    return pcx_header() && !probed() && header->BitsPerPixel == 8 && header->NPlanes >= 4;
}

bool PageInspection::rgba() const {
    return read_as_rgb() && header->NPlanes == 4;
}

int32_t PageInspection::bitmap_depth() const {
    return header ? format::page_depth(header->depth()).bitsPerPixel : 0;
}

int64_t PageInspection::held_columns() const {
    if (!header || header->BytesPerLine <= 0 || header->BitsPerPixel <= 0) return 0;
    return int64_t{header->BytesPerLine} * 8 / header->BitsPerPixel;
}

int64_t PageInspection::missing_columns() const {
    return std::max<int64_t>(0, int64_t{width()} - held_columns());
}

bool PageInspection::first_row_complete() const {
    if (!extent || height() <= 0 || held_columns() <= 0) return false;
    return extent->decoded >= scan.rowBytes;
}

bool PageInspection::palette_out_of_reach() const {
    return header && format::uses_trailing_palette(*header) &&
           !format::looks_behind_codes(range.start) &&
           format::palette_marker_at_page_end(range.end) < 0;
}

std::string PageInspection::page_name() const {
    return dcx ? "page " + std::to_string(page) : std::string("the page");
}

PageInspection inspect_page(const std::string& path, const PageDirectory& dir, uint32_t page,
                            ScanDepth depth) {
    std::shared_ptr<const HeldInput> held = hold_input(path);
    // Lenient, as the module locates pages: page 0 is page 1, and a page
    // past the last is the last.
    PageRange range{0, 0};
    uint32_t located = 0;
    if (!dir.pages.empty()) {
        located =
            static_cast<uint32_t>(std::min<size_t>(std::max<uint32_t>(page, 1), dir.pages.size()));
        range = dir.pages[located - 1];
    }
    PageInspection report = describe(path, std::move(held), dir, page, located, range);
    if (report.extent && !report.scan.finished) {
        if (depth == ScanDepth::FirstRow) scan_until(report, report.scan.rowBytes);
        if (depth == ScanDepth::WholePage) finish_scan(report);
    }
    return report;
}

PageInspection inspect_page(const std::string& path, uint32_t page, ScanDepth depth) {
    const auto held = hold_input(path);
    return inspect_page(path, read_page_directory(held->fd(), path), page, depth);
}

void finish_scan(PageInspection& report) {
    if (!report.extent || report.scan.finished) return;
    scan_until(report, UINT64_MAX);
    settle(report);
}

std::optional<CodedExtent> find_coded_extent(const std::string& path, const PageRange& range,
                                             uint64_t fileSize) {
    PageDirectory one;
    one.dcx = range.start != 0;
    one.fileSize = fileSize;
    one.pages.push_back(range);
    return inspect_page(path, one, 1).extent;
}

}  // namespace pcxflt::convert
