/*
 * Plans how a page's rows can be decoded while its file still arrives, and walks the arriving
 * codes to find where each row ends. The plan made from the header sets up a RowExtents, which
 * then takes the file's bytes in ascending order. Its scan state and position carry over between
 * calls, so a chunk may end in the middle of a row.
 */
#include "page_stream.h"

#include <algorithm>
#include <span>

#include "format/load_palette.h"
#include "format/pcx_header.h"

namespace pcxflt::desktop {

std::optional<PageStreamPlan> plan_page_stream(const uint8_t* header, uint64_t pageStart) {
    const format::PcxHeader h = format::parse_header(format::HeaderBytes(header, format::kHeaderSize));
    const int32_t rows = h.height();
    if (h.Encoding == format::kEncodingStored || h.NPlanes < 1 || h.BytesPerLine <= 0 ||
        rows <= 0) {
        return std::nullopt;
    }
    // A page whose colours follow its codes is decoded once it is whole.
    if (format::uses_trailing_palette(h)) return std::nullopt;
    return PageStreamPlan{pageStart + format::kHeaderSize,
                          uint64_t(h.NPlanes) * uint64_t(h.BytesPerLine), rows};
}

RowExtents::RowExtents(const PageStreamPlan& plan)
    : plan_(plan), position_(plan.dataStart), scan_(codec::start_code_extent(plan.rowBytes)) {
    ends_.reserve(static_cast<size_t>(plan.rows));
}

void RowExtents::next_row() {
    ends_.push_back(position_);
    // A run may reach over whole rows after this one: each of them ends here.
    uint64_t surplus = scan_.surplus;
    // With rowBytes 100 and a surplus of 250, two more rows end here and the next scan owes 100 -
    // 50 = 50 bytes.
    while (surplus >= plan_.rowBytes && rows_complete() < plan_.rows) {
        surplus -= plan_.rowBytes;
        ends_.push_back(position_);
    }
    scan_ = codec::start_code_extent(plan_.rowBytes - std::min(surplus, plan_.rowBytes));
}

void RowExtents::feed(uint64_t offset, const uint8_t* bytes, size_t size) {
    // A chunk that starts past position_ would leave a gap, so it is dropped whole and the walk
    // stays put.
    if (offset + size <= position_ || offset > position_) return;
    const auto skip = static_cast<size_t>(position_ - offset);
    const uint8_t* p = bytes + skip;
    size_t left = size - skip;
    while (rows_complete() < plan_.rows) {
        if (codec::code_extent_found(scan_)) {
            next_row();
            continue;
        }
        if (left == 0) break;
        const size_t taken = codec::scan_code_extent(scan_, std::span(p, left));
        p += taken;
        left -= taken;
        position_ += taken;
    }
}

}  // namespace pcxflt::desktop
