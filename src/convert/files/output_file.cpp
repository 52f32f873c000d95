// Temporary output files beside the target, renamed into place when
// complete; streams written directly.
#include "convert/files/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "convert/files/file_lock.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

bool is_stream(const struct stat& st) {
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

[[noreturn]] void fail(const std::string& name, const char* what, int err) {
    throw ToolError(name, std::string(what) + ": " + std::strerror(err));
}

void write_all(int fd, const uint8_t* data, size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(name, "write failed", errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

void check_replaceable(const std::string& path, const std::string& displayName,
                       const struct stat& st) {
    // Permission to write the file itself, not only its directory (which
    // is all a rename needs): a read-only file says it is not to be
    // changed. As for cp, root may write any file.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        fail(displayName, "cannot write the file", errno);
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        throw ToolError(displayName,
                        "has " + std::to_string(st.st_nlink) +
                            " hard links, and replacing it would leave the other names with the "
                            "old file: write another file and copy it over this one (cp) to "
                            "change it under every name, or remove it first");
    }
}

OutputFile::OutputFile(std::string target, bool noClobber)
    : target_(std::move(target)), noClobber_(noClobber) {
    bool stream = target_ == kStdioName;
    if (stream) {
        directFd_ = STDOUT_FILENO;
    } else {
        final_ = final_target(target_);
        struct stat st {};
        if (stat(final_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) throw ToolError(target_, "is a directory");
            if (is_stream(st)) {
                stream = true;
                directFd_ = open(final_.c_str(), O_WRONLY | O_CLOEXEC);
                if (directFd_ < 0) fail(target_, "cannot open for writing", errno);
            } else if (noClobber_) {
                throw ToolError(target_, "already exists; not replaced (--no-clobber)");
            } else {
                check_replaceable(final_, target_, st);
            }
        } else if (errno != ENOENT) {
            // A loop of links, a name through something that is no
            // directory: opening it would fail, so nothing takes its place.
            fail(target_, "cannot create output file", errno);
        }
    }
    if (stream) {
        // The module seeks in what it writes: it gets a file in memory,
        // sent on to the stream when complete.
        memoryFd_ = memfd_create("pcxtool-output", MFD_CLOEXEC);
        if (memoryFd_ < 0) fail(target_, "cannot make a file in memory", errno);
        tempPath_ = "/proc/self/fd/" + std::to_string(memoryFd_);
        return;
    }
    temp_.emplace(final_, target_, 0666);
    tempPath_ = temp_->open_name();
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (memoryFd_ >= 0) close(memoryFd_);
    if (directFd_ > STDERR_FILENO) close(directFd_);
}

FILE* OutputFile::stream() {
    if (stream_ == nullptr) {
        // A copy of the descriptor, so that closing the stream leaves the
        // temporary file open until it is in place.
        const int fd = dup(directFd_ >= 0 ? directFd_ : temp_->fd());
        if (fd >= 0) stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            const int err = errno;
            if (fd >= 0) close(fd);
            fail(target_, "cannot write", err);
        }
    }
    return stream_;
}

void OutputFile::commit() {
    if (stream_ != nullptr) {
        bool ok = std::fflush(stream_) == 0;
        int err = ok ? 0 : errno;
        if (std::fclose(stream_) != 0 && ok) {
            ok = false;
            err = errno;
        }
        stream_ = nullptr;
        if (!ok) fail(target_, "write failed", err);
    }
    if (memoryFd_ >= 0) {
        commit_stream();
        return;
    }
    // An existing file is replaced in its turn among its editors: under
    // their lock, so that an edit under way cannot rename its copy of the
    // old file over this one afterwards. A file we cannot open to lock is
    // replaced all the same.
    struct stat st {};
    std::optional<EditLock> turn;
    if (stat(final_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            turn.emplace(final_, target_);
        } catch (const ToolError&) {
        }
    }
    // An existing file keeps its permissions, and its owner where we may
    // give it one (as root); a new one gets 0666 less the umask.
    const bool replacing = stat(final_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replacing) {
        // Looked at again in its turn: it may have changed since the start.
        if (!noClobber_) check_replaceable(final_, target_, st);
        if (fchmod(temp_->fd(), st.st_mode & 07777) != 0) {
            fail(target_, "cannot give the new file the old one's permissions", errno);
        }
        if (geteuid() == 0 && fchown(temp_->fd(), st.st_uid, st.st_gid) != 0) {
            fail(target_, "cannot give the new file the old one's owner", errno);
        }
        // The old file goes with the rename: the new one must be on disk
        // first, or a crash can leave neither.
        if (fsync(temp_->fd()) != 0) fail(target_, "cannot write the file to disk", errno);
    }
    if (!temp_->put_in_place(!noClobber_)) {
        throw ToolError(target_, "already exists; not replaced (--no-clobber)");
    }
    if (replacing) {
        // And the rename itself, once the directory is on disk too.
        const int dir = open(directory_of(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
}

void OutputFile::commit_stream() {
    struct stat st {};
    if (fstat(memoryFd_, &st) != 0) fail(target_, "cannot read back the output", errno);
    if (st.st_size == 0) return;
    std::vector<uint8_t> buffer(size_t{1} << 20);
    off_t at = 0;
    while (at < st.st_size) {
        const ssize_t n = pread(memoryFd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(target_, "cannot read back the output", n < 0 ? errno : EIO);
        write_all(directFd_, buffer.data(), static_cast<size_t>(n), target_);
        at += n;
    }
}

}  // namespace pcxflt::convert
