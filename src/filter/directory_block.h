// Reading the 4100-byte block at a file's start that holds a DCX directory.
// The page locator, page placement and page deletion all read it here; each
// judges the result by its own rule, written where it calls.
#pragma once

#include <cstdint>

namespace pcxflt::filter {

// What was read. The block holds the bytes read and zeros behind them.
struct DirectoryRead {
    int32_t seek;   // the seek to offset 0: 0 when the read started at the file's start
    int32_t bytes;  // bytes read, or -1 when a read failed
};

// Whether a read that brings fewer bytes than asked is taken as the end of
// the file (one read, as the locator and placement do) or continued until
// the block is full or the file ends (as deletion does, since it rewrites
// the list from the block).
enum class ShortRead { Ends, Continues };

// Seeks to offset 0, clears the block and reads into it, whatever the seek
// returned: the caller decides what a seek that did not land at 0 means.
[[nodiscard]] DirectoryRead read_directory_block(int32_t handle, uint8_t* block,
                                                 ShortRead shortRead);

}  // namespace pcxflt::filter
