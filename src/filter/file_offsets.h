// How far into a file the filter can reach through the host.
#pragma once

#include <cstdint>

namespace pcxflt::filter {

// HostSeek takes and returns signed 32-bit offsets: no byte beyond this
// can be reached, and a file's length must stay a position that HostSeek
// can report (the load finds a last page's end, and its palette, from it).
inline constexpr uint32_t kMaxFileOffset = 0x7FFFFFFF;

}  // namespace pcxflt::filter
