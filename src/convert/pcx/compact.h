// pages FILE compact: a DCX file rewritten without the bytes that no page
// uses (what replaced and deleted pages leave behind), its directory in the
// usual 4100 bytes and its pages in list order.
#pragma once

#include <cstdint>
#include <string>

namespace pcxflt::convert {

struct CompactResult {
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    size_t pages = 0;
};

// The size the DCX file `path` would have once compacted.
[[nodiscard]] uint64_t compacted_size(const std::string& path);

// Reads the DCX file `path` through `from` (the locked original) and writes
// the compacted file to `to` (empty). ToolError naming `path`.
CompactResult write_compacted(const std::string& path, int from, int to);

}  // namespace pcxflt::convert
