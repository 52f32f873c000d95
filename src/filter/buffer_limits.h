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

// Page placement moves data through a buffer of up to 32 KiB, shrinking by
// 1 KiB when memory is short (32 tries in all).
inline constexpr uint32_t kCopyBufferMax = 32768;
inline constexpr uint32_t kCopyBufferStep = 1024;

}  // namespace pcxflt::filter
