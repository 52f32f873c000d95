// Every depth rule in one table: the bitmap depths a host may ask for, and
// what each page depth becomes when it is probed and loaded. Where to add a
// depth: here, then the merge rule (codec/plane_merge.h) if it has planes.
#pragma once

#include <cstdint>

#include "pcxflt/layout.h"

namespace pcxflt::format {

// The bitmap depths a host may ask for and the depths a save writes are
// public rules (pcxflt/layout.h), shared with hosts.
[[nodiscard]] inline bool is_bitmap_depth(int32_t bitsPerPixel) {
    return pcxflt_is_bitmap_depth(bitsPerPixel) != 0;
}
[[nodiscard]] inline bool is_save_depth(int32_t bitsPerPixel) {
    return pcxflt_is_save_depth(bitsPerPixel) != 0;
}

// What a page of one depth (BitsPerPixel x NPlanes of its header) becomes.
struct PageDepth {
    bool probed;           // fltInfo describes such pages; it refuses the others
    int32_t bitsPerPixel;  // the bitmap a load sets up, and the depth fltInfo reports
    int32_t colorCount;    // palette entries of the loaded bitmap: 0, 2, 4, 16 or 256
};

//   depth   probed  bitmap  colours
//   1       yes      1        2
//   2       yes      2        4
//   3, 4    yes      4       16   three 1-bit planes load as 4-bit pixels
//   8       yes      8      256
//   24      yes     24        0
//   other   no      24        0   0, negative, 5-7, 9-23, 25 and above
[[nodiscard]] constexpr PageDepth page_depth(int32_t depth) {
    switch (depth) {
        case 1: return {true, 1, 2};
        case 2: return {true, 2, 4};
        case 3:
        case 4: return {true, 4, 16};
        case 8: return {true, 8, 256};
        case 24: return {true, 24, 0};
        default: return {false, 24, 0};
    }
}

}  // namespace pcxflt::format
