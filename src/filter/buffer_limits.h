// How large the filter's own blocks are, each with the reason for its size.
#pragma once

#include <cstdint>

namespace pcxflt::filter {

// Slack after the load's line buffers: the host reads whole rows and the
// merge rules write whole groups, so a little room keeps both inside.
inline constexpr uint32_t kRowBufferSlack = 20;
inline constexpr uint32_t kPlaneBufferSlack = 8;

// The load's input block shrinks in steps of 1 KiB when memory is short.
inline constexpr int32_t kInputShrinkStep = 1024;
// A read size of 0 or below asks for no block at all; such hosts get the
// block size that suits files on disk rather than rows of zeros.
inline constexpr int32_t kDefaultReadSize = 16384;

// The scan for the end of a page's codes (before its trailing palette)
// reads through a block on the stack: it runs before the line buffers and
// the input block exist, and must not add an allocation that could fail.
// 16 KiB, the default read size: few reads per page, a modest stack.
inline constexpr uint32_t kCodeScanBlockSize = 16384;

// Page placement moves data through a buffer of up to 32 KiB, shrinking by
// 1 KiB when memory is short (32 tries in all).
inline constexpr uint32_t kCopyBufferMax = 32768;
inline constexpr uint32_t kCopyBufferStep = 1024;

}  // namespace pcxflt::filter
