// flock(2) on the file itself: released by the kernel when the process
// ends, however it ends, so a killed editor never leaves a stale lock.
#include "convert/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

EditLock::EditLock(const std::string& path, const std::string& displayName) {
    bool told = false;
    for (;;) {
        // Without blocking: a FIFO of that name must be refused, not waited on.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) return;
            throw ToolError(displayName, std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat kind {};
        if (fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            const int err = fstat(fd, &kind) != 0 ? errno : S_ISDIR(kind.st_mode) ? EISDIR : 0;
            close(fd);
            throw ToolError(displayName,
                            err != 0 ? std::string(std::strerror(err))
                                     : std::string("not a regular file; pages edits files"));
        }
        int result = flock(fd, LOCK_EX | LOCK_NB);
        if (result != 0 && errno == EWOULDBLOCK) {
            if (!told && isatty(STDERR_FILENO) != 0) {
                report(displayName + ": waiting for another edit of the file to finish");
                told = true;
            }
            while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
        }
        if (result != 0) {
            const int err = errno;
            close(fd);
            throw ToolError(displayName,
                            std::string("cannot lock the file: ") + std::strerror(err));
        }
        struct stat locked {};
        struct stat named {};
        if (fstat(fd, &locked) != 0) {
            const int err = errno;
            close(fd);
            throw ToolError(displayName, std::string("cannot read: ") + std::strerror(err));
        }
        const bool current = stat(path.c_str(), &named) == 0 && same_file(locked, named);
        if (current) {
            fd_ = fd;
            status_ = locked;
            return;
        }
        // The editor before us replaced the file (or removed it): start over
        // on whatever the name holds now.
        close(fd);
    }
}

EditLock::~EditLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace pcxflt::convert
