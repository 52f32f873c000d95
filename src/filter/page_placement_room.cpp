#include "filter/page_placement_room.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/checked.h"
#include "filter/buffer_limits.h"
#include "filter/file_offsets.h"
#include "format/dcx_directory.h"
#include "format/limits.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {
namespace {

using common::checked_add;
using format::kDirectoryBlockSize;

struct CopyBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

// As large as memory allows, from 32 KiB down in steps of 1 KiB: a big
// buffer moves large files in few reads and writes, a small one still works.
[[nodiscard]] int32_t allocate_copy_buffer(CopyBuffer* buffer) {
    for (uint32_t size = kCopyBufferMax; size >= kCopyBufferStep; size -= kCopyBufferStep) {
        if (auto* data = static_cast<uint8_t*>(HostAlloc(size))) {
            *buffer = {data, size};
            return STATUS_OK;
        }
    }
    return ERR_NO_MEMORY;
}

// Callers pass only offsets checked against kMaxFileOffset.
bool seek_to(int32_t handle, uint32_t offset) {
    return HostSeek(handle, static_cast<int32_t>(offset), HOST_SEEK_SET) ==
           static_cast<int32_t>(offset);
}

bool read_all(int32_t handle, uint8_t* data, uint32_t length) {
    return HostRead(handle, data, length) == static_cast<int32_t>(length);
}

bool write_all(int32_t handle, const uint8_t* data, uint32_t length) {
    return HostWrite(handle, data, length) == static_cast<int32_t>(length);
}

// An entry that would wrap past 2^32 could come out as 0 and cut the list
// short, or land inside real page data; such a directory is not rewritten.
bool entries_can_shift(const uint8_t* block, uint32_t count, uint32_t shift) {
    for (uint32_t page = 1; page <= count; ++page) {
        if (!checked_add(format::directory_word(block, page), shift)) return false;
    }
    return true;
}

void shift_entries(uint8_t* block, uint32_t count, uint32_t shift) {
    for (uint32_t page = 1; page <= count; ++page) {
        format::set_directory_word(block, page, format::directory_word(block, page) + shift);
    }
}

// Moves [first, fileEnd) up by `shift`.
int32_t move_page_data(int32_t handle, const CopyBuffer& buffer, uint32_t first, uint32_t fileEnd,
                       uint32_t shift) {
    // Grow the file to its new length before anything is overwritten: a
    // disk that cannot hold the larger file fails here, with no byte moved.
    if (!seek_to(handle, fileEnd + shift - 1)) return ERR_FILE_SEEK;
    buffer.data[0] = 0;
    if (!write_all(handle, buffer.data, 1)) return ERR_FILE_WRITE;

    // From the end backwards, so that the overlapping source and
    // destination never overwrite bytes that have not moved yet.
    uint32_t left = fileEnd - first;
    while (left > 0) {
        const uint32_t piece = std::min(buffer.size, left);
        const uint32_t src = first + left - piece;
        const uint32_t dst = src + shift;
        if (!seek_to(handle, src)) return ERR_FILE_SEEK;
        if (!read_all(handle, buffer.data, piece)) return ERR_FILE_READ;
        if (!seek_to(handle, dst)) return ERR_FILE_SEEK;
        if (!write_all(handle, buffer.data, piece)) return ERR_FILE_WRITE;
        left -= piece;
    }
    return STATUS_OK;
}

int32_t zero_fill(int32_t handle, const CopyBuffer& buffer, uint32_t start, uint32_t length) {
    if (!seek_to(handle, start)) return ERR_FILE_SEEK;
    std::memset(buffer.data, 0, buffer.size);
    while (length > 0) {
        const uint32_t piece = std::min(buffer.size, length);
        if (!write_all(handle, buffer.data, piece)) return ERR_FILE_WRITE;
        length -= piece;
    }
    return STATUS_OK;
}

// Everything of make_directory_room that needs the copy buffer.
int32_t move_or_pad(int32_t handle, const CopyBuffer& buffer, uint32_t first, uint32_t shift,
                    const uint8_t* block, uint32_t count, uint32_t size, uint32_t* newSize) {
    // The length must still be the one the directory was read with: the
    // new page's offset is computed from it.
    const int32_t end = HostSeek(handle, 0, HOST_SEEK_END);
    if (end < 0 || static_cast<uint32_t>(end) != size) return ERR_FILE_SEEK;
    const uint32_t fileEnd = size;
    if (!entries_can_shift(block, count, shift)) return ERR_FILE_SEEK;

    if (first < fileEnd) {
        // No page may be moved past what HostSeek reaches.
        const uint64_t movedEnd = size_after_room(first, fileEnd);
        if (movedEnd > kMaxFileOffset) return ERR_FILE_SEEK;
        const int32_t status = move_page_data(handle, buffer, first, fileEnd, shift);
        if (status != STATUS_OK) return status;
        *newSize = static_cast<uint32_t>(movedEnd);
        return zero_fill(handle, buffer, first, shift);
    }
    // No page data behind the directory (a new file, or a DCX file holding
    // only its directory): pad with zeros up to where the first page goes.
    *newSize = kDirectoryBlockSize;
    return zero_fill(handle, buffer, fileEnd, kDirectoryBlockSize - fileEnd);
}

}  // namespace

uint64_t size_after_room(uint32_t first, uint32_t size) {
    // Data from `first` on moves up to 4100; without data the file is
    // padded to 4100.
    return first < size ? uint64_t{size} + (kDirectoryBlockSize - first) : kDirectoryBlockSize;
}

int32_t make_directory_room(int32_t handle, uint32_t first, uint8_t* block, uint32_t count,
                            uint32_t* size) {
    const uint32_t shift = kDirectoryBlockSize - first;
    CopyBuffer buffer;
    if (const int32_t allocated = allocate_copy_buffer(&buffer); allocated != STATUS_OK) {
        return allocated;
    }

    uint32_t newSize = 0;
    const int32_t status = move_or_pad(handle, buffer, first, shift, block, count, *size, &newSize);
    HostFree(buffer.data);
    if (status != STATUS_OK) return status;

    // A plain PCX file's image, page 1 at offset 0, is now listed at 4100.
    shift_entries(block, count, shift);
    *size = newSize;
    return STATUS_OK;
}

}  // namespace pcxflt::filter
