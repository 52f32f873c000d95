#include "page_stream.h"

#include <algorithm>
#include <span>

namespace pcxflt::desktop {
namespace {

// Header fields, offsets fixed by the format.
constexpr size_t kVersionAt = 1;
constexpr size_t kEncodingAt = 2;
constexpr size_t kBitsPerPlaneAt = 3;
constexpr size_t kWindowAt = 4;
constexpr size_t kPlanesAt = 65;
constexpr size_t kBytesPerLineAt = 66;
constexpr uint64_t kHeaderBytes = 128;
// Version 3 takes the host's default palette, never the trailing one.
constexpr uint8_t kVersionDefaultPalette = 3;

int32_t s16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace

std::optional<PageStreamPlan> plan_page_stream(const uint8_t* header, uint64_t pageStart) {
    const auto bitsPerPlane = static_cast<int8_t>(header[kBitsPerPlaneAt]);
    const auto planes = static_cast<int8_t>(header[kPlanesAt]);
    const int32_t bytesPerLine = s16(header + kBytesPerLineAt);
    const int32_t rows = s16(header + kWindowAt + 6) - s16(header + kWindowAt + 2) + 1;
    if (header[kEncodingAt] == 0 || planes < 1 || bytesPerLine <= 0 || rows <= 0) {
        return std::nullopt;
    }
    if (bitsPerPlane * planes == 8 && header[kVersionAt] != kVersionDefaultPalette) {
        return std::nullopt;
    }
    return PageStreamPlan{pageStart + kHeaderBytes, uint64_t(planes) * uint64_t(bytesPerLine),
                          rows};
}

RowExtents::RowExtents(const PageStreamPlan& plan)
    : plan_(plan), position_(plan.dataStart), scan_(codec::start_code_extent(plan.rowBytes)) {
    ends_.reserve(static_cast<size_t>(plan.rows));
}

void RowExtents::next_row() {
    ends_.push_back(position_);
    // A run may reach over whole rows after this one: each of them ends here.
    uint64_t surplus = scan_.surplus;
    while (surplus >= plan_.rowBytes && rows_complete() < plan_.rows) {
        surplus -= plan_.rowBytes;
        ends_.push_back(position_);
    }
    scan_ = codec::start_code_extent(plan_.rowBytes - std::min(surplus, plan_.rowBytes));
}

void RowExtents::feed(uint64_t offset, const uint8_t* bytes, size_t size) {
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
