// Where a page's run-length codes end, found from the code bytes alone:
// each count byte says how many bytes its pair produces, every other byte
// produces one, so the end follows without expanding anything into rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pcxflt::codec {

// The scan of one page's codes, fed block by block in file order.
struct CodeExtentScan {
    uint64_t owed;         // bytes the codes still have to produce
    bool countPending;     // the last block ended on a count byte
    uint8_t pendingCount;  // that count byte's repeat count
    // Once the end is found: what the last run produced beyond the bytes
    // owed, which the decoder carries into the lines after. A scan for the
    // next stretch of the same codes (the next row, say) owes that much less.
    uint64_t surplus;
};

// A scan for codes that produce `decodedBytes`: the page's rows times its
// planes times BytesPerLine, the bytes the run decoder takes from the codes
// for the whole page.
[[nodiscard]] constexpr CodeExtentScan start_code_extent(uint64_t decodedBytes) {
    return CodeExtentScan{decodedBytes, false, 0, 0};
}

// True once the codes scanned so far produce every byte owed.
[[nodiscard]] constexpr bool code_extent_found(const CodeExtentScan& scan) {
    return scan.owed == 0 && !scan.countPending;
}

// Takes codes from `block`, which follows the blocks fed before, and returns
// how many of its bytes belong to the page's codes: all of them while the
// end is not found, fewer once it is. The end is where the run decoder stops
// taking codes: right after the code that produces the last byte owed, with
// runs carried across plane lines and rows counted whole, so a run that
// overshoots the page still ends with its value byte. A count byte of 0
// produces nothing and is taken with its value only while bytes are owed.
[[nodiscard]] size_t scan_code_extent(CodeExtentScan& scan, std::span<const uint8_t> block);

// The same on a chosen path: `wide` takes 32-byte registers (x86-64 with
// AVX2), otherwise the portable code; both give the same results. The
// plain call takes the wide path where the processor has it; tests run both.
[[nodiscard]] size_t scan_code_extent(CodeExtentScan& scan, std::span<const uint8_t> block,
                                      bool wide);
[[nodiscard]] bool code_scan_has_wide_path();

}  // namespace pcxflt::codec
