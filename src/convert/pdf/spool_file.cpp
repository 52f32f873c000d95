// The unnamed spool of a PDF's page data. See spool_file.h.
#include "convert/pdf/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

std::string spool_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

SpoolFile::SpoolFile(std::string name) : name_(std::move(name)) {
    const std::string dir = spool_directory();
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string pattern = dir + "/pcxtool-spool-XXXXXX";
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) fail("cannot make a temporary file in $TMPDIR or /tmp", errno);
        unlink(pattern.c_str());
    }
}

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) close(fd_);
}

void SpoolFile::fail(const char* what, int err) const {
    throw ToolError(name_, std::string(what) + ": " + std::strerror(err));
}

void SpoolFile::append(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = pwrite(fd_, data, bytes, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot hold the coded pages in a temporary file", n < 0 ? errno : EIO);
        data += n;
        bytes -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
}

void SpoolFile::read(uint64_t offset, uint8_t* data, size_t bytes) const {
    while (bytes > 0) {
        const ssize_t n = pread(fd_, data, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot read back the coded pages", n < 0 ? errno : EIO);
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

}  // namespace pcxflt::convert
