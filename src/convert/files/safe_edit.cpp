// The copy, and the commit that makes it the file.
#include "convert/files/safe_edit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

[[noreturn]] void fail(const std::string& name, const std::string& what, int err) {
    throw ToolError(name, what + ": " + std::strerror(err));
}

}  // namespace

int copy_bytes(int from, off_t fromAt, int to, off_t toAt, off_t size) {
    const off_t fromEnd = fromAt + size;
    while (fromAt < fromEnd) {
        const ssize_t n =
            copy_file_range(from, &fromAt, to, &toAt, static_cast<size_t>(fromEnd - fromAt), 0);
        if (n > 0) continue;
        if (n == 0) return EIO;  // the file got shorter: it is locked, so it is damaged
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return errno;
        }
        break;  // no in-kernel copy here: go on by hand from where it stopped
    }
    std::vector<char> buffer(size_t{1} << 20);
    while (fromAt < fromEnd) {
        const size_t piece = static_cast<size_t>(
            std::min<off_t>(fromEnd - fromAt, static_cast<off_t>(buffer.size())));
        const ssize_t n = pread(from, buffer.data(), piece, fromAt);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w =
                pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), toAt + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
        fromAt += n;
        toAt += n;
    }
    return 0;
}

SafeEdit::SafeEdit(const std::string& target, const std::string& displayName, const EditLock& lock,
                   bool copy)
    : target_(target),
      display_(displayName),
      lock_(lock),
      // A new file gets 0666 less the umask, like any other.
      temp_(target, displayName, lock.exists() ? 0600 : 0666) {
    if (!lock.exists() || !copy) return;
    const off_t size = lock.status().st_size;
    // A shared-extent clone where the filesystem has them, else a copy.
    const int err = size == 0 || ioctl(temp_.fd(), FICLONE, lock.fd()) == 0
                        ? 0
                        : copy_bytes(lock.fd(), 0, temp_.fd(), 0, size);
    if (err != 0) {
        throw ToolError(
            display_, std::string("cannot copy the file to edit it safely: ") + std::strerror(err) +
                          (err == ENOSPC ? " (--in-place edits the file itself, but an "
                                           "interruption or a full disk then damages it)"
                                         : ""));
    }
}

bool SafeEdit::commit() {
    if (fsync(temp_.fd()) != 0) fail(display_, "cannot write the edited file to disk", errno);
    if (lock_.exists()) {
        const struct stat& st = lock_.status();
        if (fchmod(temp_.fd(), st.st_mode & 07777) != 0) {
            fail(display_, "cannot give the edited file the original's permissions", errno);
        }
        if (geteuid() == 0 && fchown(temp_.fd(), st.st_uid, st.st_gid) != 0) {
            fail(display_, "cannot give the edited file the original's owner", errno);
        }
    }
    if (!temp_.put_in_place(lock_.exists())) return false;
    // The rename is durable only once the directory is on disk too.
    const int dir = open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace pcxflt::convert
