// File services over POSIX descriptors: open-flag mapping, complete reads
// and writes, and seeks whose result always fits the 32-bit interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/export.h"
#include "pcxflt/host.h"

static_assert(sizeof(off_t) == 8, "pcxhost needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

// The open-flag bits are the classic binary-mode C runtime values.
// HOST_OPEN_BINARY and HOST_OPEN_KEEP have no POSIX meaning. KEEP in
// particular must not turn into O_APPEND: page placement rewrites the
// directory at offset 0 and moves page data inside the file, so every write
// has to land at the current position.
//
// A writable handle is cut to zero after the open (cut_after_open) rather
// than with O_TRUNC: ext4 marks a file truncated by O_TRUNC and, on close,
// starts writing back all its data there and then, which a freshly written
// page of tens of megabytes pays for in the saving process.
int open_flags(uint32_t flags) {
    const bool writable = (flags & HOST_OPEN_READWRITE) != 0;
    int oflags = writable ? O_RDWR : O_RDONLY;
    if ((flags & HOST_OPEN_CREATE) != 0) oflags |= O_CREAT;
    if ((flags & HOST_OPEN_TRUNCATE) != 0 && !writable) oflags |= O_TRUNC;
    // Handles never leak into programs the host starts.
    return oflags | O_CLOEXEC;
}

bool cut_after_open(uint32_t flags) {
    return (flags & HOST_OPEN_TRUNCATE) != 0 && (flags & HOST_OPEN_READWRITE) != 0;
}

// What O_TRUNC would have done to the open file: a regular file with
// content is cut to zero; an empty one (also one just created) only has its
// times set, as O_TRUNC sets them. Cutting only what holds data keeps ext4
// from marking a new file for write-back at close. Pipes and devices have
// no length to cut, as with O_TRUNC. False, with errno set, when the cut
// fails.
bool cut_to_zero(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    if (st.st_size == 0) {
        // Only the times are at stake: a refusal is no reason to fail the open.
        (void)::futimens(fd, nullptr);
        return true;
    }
    int result = 0;
    do {
        result = ::ftruncate(fd, 0);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// As with the classic runtime, reading is always allowed and the write
// permission bit decides whether a created file is writable. The process
// umask applies on top.
mode_t create_mode(uint32_t permission) {
    return (permission & HOST_PERM_READWRITE) != 0 ? mode_t{0666} : mode_t{0444};
}

// The result is an int32 byte count, so one call moves at most INT32_MAX
// bytes; a larger count is served in part and the result says so.
size_t clamp_count(uint32_t count) {
    return count > static_cast<uint32_t>(INT32_MAX) ? static_cast<size_t>(INT32_MAX) : count;
}

// Bytes moved so far, or -1 when an error stopped the transfer before any.
int32_t transfer_result(size_t done, bool failed) {
    if (done == 0 && failed) return -1;
    return static_cast<int32_t>(done);
}

}  // namespace

extern "C" PCXHOST_EXPORT int32_t HostOpen(const char* name, uint32_t flags, uint32_t permission) {
    if (name == nullptr) return -1;
    int fd = -1;
    do {
        fd = ::open(name, open_flags(flags), create_mode(permission));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (cut_after_open(flags) && !cut_to_zero(fd)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return static_cast<int32_t>(fd);
}

extern "C" PCXHOST_EXPORT void HostClose(int32_t handle) {
    // No retry on EINTR: Linux releases the descriptor even then, and a
    // second close could hit a descriptor another thread has just opened.
    if (handle >= 0) ::close(handle);
}

extern "C" PCXHOST_EXPORT int32_t HostRead(int32_t handle, void* buffer, uint32_t count) {
    const size_t want = clamp_count(count);
    if (want == 0) return 0;
    if (buffer == nullptr) return -1;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    bool failed = false;
    // Pipes, terminals and signals deliver less than asked; keep reading
    // until the count is met or the data ends.
    while (done < want) {
        const ssize_t n = ::read(handle, bytes + done, want - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    return transfer_result(done, failed);
}

extern "C" PCXHOST_EXPORT int32_t HostWrite(int32_t handle, const void* buffer, uint32_t count) {
    const size_t want = clamp_count(count);
    if (want == 0) return 0;
    if (buffer == nullptr) return -1;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    bool failed = false;
    while (done < want) {
        const ssize_t n = ::write(handle, bytes + done, want - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // A write that moves nothing without an error would repeat
            // forever; treat it as the end of what the file takes.
            failed = true;
            break;
        }
    }
    return transfer_result(done, failed);
}

extern "C" PCXHOST_EXPORT int32_t HostSeek(int32_t handle, int32_t offset, int32_t origin) {
    int whence = 0;
    switch (origin) {
        case HOST_SEEK_SET: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case HOST_SEEK_END: whence = SEEK_END; break;
        default: return -1;
    }
    if (whence == SEEK_SET && offset < 0) return -1;
    // The position before the seek, to go back to when the new one cannot
    // be reported: a failed seek must leave the file where it was.
    const off_t before = ::lseek(handle, 0, SEEK_CUR);
    if (before < 0) return -1;
    const off_t after = ::lseek(handle, offset, whence);
    if (after < 0) return -1;  // lseek refuses negative targets itself
    if (after > INT32_MAX) {
        (void)::lseek(handle, before, SEEK_SET);
        return -1;
    }
    return static_cast<int32_t>(after);
}
