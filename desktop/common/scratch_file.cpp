/*
 * Keeps image data in a temporary file that other code can open by name. create comes first and
 * prefers a file in memory, falling back to one in the temporary folder. size_ counts the data
 * bytes, while the file itself may be longer: hold_length extends it ahead of the data, append
 * fills it in, and cut_to_size drops what was not filled.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pcxflt::desktop {
namespace {

std::string reason(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

bool set_length(int fd, uint64_t length) {
    int result = 0;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

ScratchFile::~ScratchFile() {
    // Only the fallback file has a folder entry to remove; the one in memory needs just its
    // descriptor closed.
    if (inFolder_) (void)unlink(name_.c_str());
    if (fd_ >= 0) close(fd_);
}

bool ScratchFile::create(std::string* error) {
    fd_ = memfd_create("pcxflt-scratch", MFD_CLOEXEC);
    if (fd_ >= 0) {
        name_ = "/proc/self/fd/" + std::to_string(fd_);
        // Without /proc (some sandboxes) the name leads nowhere.
        if (access(name_.c_str(), R_OK | W_OK) == 0) return true;
        close(fd_);
        fd_ = -1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pcxflt-scratch-XXXXXX";
    // mkostemp replaces the X characters in path itself, so the name can be taken from it only
    // afterwards.
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = reason("cannot make a scratch file", errno);
        return false;
    }
    // Kept under its name while in use, since the module opens files by
    // name; readable by the user alone.
    (void)fchmod(fd_, 0600);
    name_ = path;
    inFolder_ = true;
    return true;
}

bool ScratchFile::append(const void* bytes, size_t count, std::string* error) {
    // Compared by subtraction, so a huge count cannot wrap the sum.
    if (count > kMaxFileBytes - size_) {
        *error = "more than 2 GiB of data: PCX and DCX files cannot be larger";
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t left = count;
    while (left > 0) {
        // Writes at size_, not at the file's end, which hold_length may have moved further on.
        const ssize_t n = pwrite(fd_, p, left, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = reason("cannot keep the image data", n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
    return true;
}

size_t ScratchFile::read_at(uint64_t offset, void* out, size_t count) const {
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool ScratchFile::hold_length(uint64_t length, std::string* error) {
    if (length > kMaxFileBytes) length = kMaxFileBytes;
    // Shortening the file to such a length would cut off data already appended.
    if (length <= size_) return true;
    if (!set_length(fd_, length)) {
        *error = reason("cannot make room for the image data", errno);
        return false;
    }
    return true;
}

bool ScratchFile::cut_to_size(std::string* error) {
    if (!set_length(fd_, size_)) {
        *error = reason("cannot end the image data", errno);
        return false;
    }
    return true;
}

// Takes the length from the file itself, which also covers bytes written through its name. While
// hold_length's extension is in place, the unfilled part counts as data too.
bool ScratchFile::refresh_size() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace pcxflt::desktop
