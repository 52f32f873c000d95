// Making room for a DCX directory in front of the page data: the one step
// of page placement that moves bytes inside the file.
#pragma once

#include <cstdint>

namespace pcxflt::filter {

// Moves the page data that starts at `first` (at most 4100) up so that it
// starts at 4100, zeroes the gap, and adds the distance to the `count`
// listed entries of the directory `block`. A file without page data behind
// `first` is only padded with zeros to 4100 bytes. `*size` is the file's
// length on entry and its new length on success.
//
// Returns STATUS_OK; ERR_NO_MEMORY when not even a 1 KiB copy buffer can be
// had (file unchanged); ERR_FILE_SEEK when the file's length is no longer
// `*size` or the file or an entry cannot be moved within 32-bit offsets
// (file unchanged), or when a seek ends elsewhere; ERR_FILE_READ or
// ERR_FILE_WRITE on a short transfer. After a failure of
// the move the directory still holds the old offsets. The copy buffer is
// released on every path; the block is the caller's.
// The file's length once make_directory_room has made room in front of
// page data starting at `first` in a file of `size` bytes.
[[nodiscard]] uint64_t size_after_room(uint32_t first, uint32_t size);

[[nodiscard]] int32_t make_directory_room(int32_t handle, uint32_t first, uint8_t* block,
                                          uint32_t count, uint32_t* size);

}  // namespace pcxflt::filter
