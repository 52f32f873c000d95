// A DCX file rewritten from its listed pages: its directory in the usual
// 4100 bytes and its pages one after another in list order. Compact leaves
// out the bytes that no page uses (what replaced and deleted pages leave
// behind); a deletion from a full directory, which the module refuses,
// leaves out one page and keeps the others' bytes exactly.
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

// Reads the DCX file `path` through `from` and writes to `to` (empty) the
// same file without its page `page` (from 1): every other page keeps its
// whole range, so each reads as it did, its trailing palette included.
// `pages` in the result is the number left. ToolError naming `path`.
CompactResult write_without_page(const std::string& path, int from, int to, uint32_t page);

}  // namespace pcxflt::convert
