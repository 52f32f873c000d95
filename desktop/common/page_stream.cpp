#include "page_stream.h"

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
    : plan_(plan), position_(plan.dataStart), walk_(), path_(pcxflt::convert::fastest_walk()) {
    ends_.reserve(static_cast<size_t>(plan.rows));
}

void RowExtents::complete_rows() {
    // A run may reach over several rows: each of them ends here.
    while (rows_complete() < plan_.rows &&
           walk_.decoded >= uint64_t(rows_complete() + 1) * plan_.rowBytes) {
        ends_.push_back(position_);
    }
}

void RowExtents::feed(uint64_t offset, const uint8_t* bytes, size_t size) {
    if (offset + size <= position_ || offset > position_) return;
    const auto skip = static_cast<size_t>(position_ - offset);
    const uint8_t* p = bytes + skip;
    size_t left = size - skip;
    while (left > 0 && rows_complete() < plan_.rows) {
        const uint64_t wanted = uint64_t(rows_complete() + 1) * plan_.rowBytes;
        const size_t taken = pcxflt::convert::walk_codes(walk_, p, left, wanted, path_);
        p += taken;
        left -= taken;
        position_ += taken;
        complete_rows();
        if (taken == 0 && walk_.decoded < wanted) break;
    }
}

}  // namespace pcxflt::desktop
