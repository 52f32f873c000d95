/*
 * Reads a file's first bytes into a zeroed block, in one read or in repeated reads until it is
 * full.
 */
#include "filter/directory_block.h"

#include <algorithm>
#include <cstring>

#include "format/limits.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {

using format::kDirectoryBlockSize;

DirectoryRead read_directory_block(int32_t handle, uint8_t* block, ShortRead shortRead) {
    DirectoryRead read{HostSeek(handle, 0, HOST_SEEK_SET), 0};
    std::memset(block, 0, kDirectoryBlockSize);
    if (shortRead == ShortRead::Ends) {
        read.bytes = HostRead(handle, block, kDirectoryBlockSize);
        return read;
    }
    uint32_t got = 0;
    while (got < kDirectoryBlockSize) {
        const uint32_t left = kDirectoryBlockSize - got;
        const int32_t n = HostRead(handle, block + got, left);
        if (n == 0) break;  // the file ends inside the block
        // Earlier pieces stay in the block, but their count is dropped.
        if (n < 0) {
            read.bytes = -1;
            return read;
        }
        // With 4000 bytes in, a reported 150 adds only 100, so got never passes 4100.
        got += std::min(static_cast<uint32_t>(n), left);
    }
    read.bytes = static_cast<int32_t>(got);
    return read;
}

}  // namespace pcxflt::filter
