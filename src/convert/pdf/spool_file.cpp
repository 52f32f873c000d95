// The unnamed spool of a PDF's page data. See spool_file.h.
#include "convert/pdf/spool_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// The largest window of the file mapped at once: pages are rarely larger
// coded, and the address space of a 32-bit process stays free.
constexpr uint64_t kWindowBytes = uint64_t{256} << 20;

// An empty TMPDIR counts as unset.
std::string spool_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

SpoolFile::SpoolFile(std::string name) : name_(std::move(name)) {
    const std::string dir = spool_directory();
    // With O_TMPFILE the path names the directory, and the file never gets a name in it.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string pattern = dir + "/pcxtool-spool-XXXXXX";
        // mkostemp writes the chosen name over the X's, so the pattern must be a writable string;
        // unlink below needs that name.
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) fail("cannot make a temporary file in $TMPDIR or /tmp", errno);
        unlink(pattern.c_str());
    }
}

SpoolFile::~SpoolFile() {
    // The file has no name left, so closing its descriptor frees the disk space.
    if (fd_ >= 0) close(fd_);
}

void SpoolFile::fail(const char* what, int err) const {
    throw ToolError(name_, std::string(what) + ": " + std::strerror(err));
}

void SpoolFile::append(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        // Written at size_ explicitly, not at the file position. pwrite may take fewer bytes than
        // asked, so the loop carries on with the rest.
        const ssize_t n = pwrite(fd_, data, bytes, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in; going on could loop for ever.
        if (n <= 0) fail("cannot hold the coded pages in a temporary file", n < 0 ? errno : EIO);
        data += n;
        bytes -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
}

// The range must lie within size(): touching mapped pages past the end of the file raises SIGBUS.
// With 0 bytes nothing is mapped, and `out` is not called.
void SpoolFile::send(uint64_t offset, uint64_t bytes,
                     const std::function<void(const uint8_t*, size_t)>& out) const {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    while (bytes > 0) {
        // Mappings start on a page; the bytes before `offset` are skipped.
        const uint64_t start = offset / page * page;
        // With 4096-byte pages, offset 10000 maps from 8192 and skips 1808.
        const uint64_t skip = offset - start;
        const uint64_t take = std::min(bytes, kWindowBytes);
        const auto length = static_cast<size_t>(skip + take);
        void* window =
            mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(start));
        if (window == MAP_FAILED) fail("cannot read back the coded pages", errno);
        try {
            // The pointer is valid only during this call, as the window is unmapped right after
            // it, also when `out` throws.
            out(static_cast<const uint8_t*>(window) + skip, static_cast<size_t>(take));
        } catch (...) {
            munmap(window, length);
            throw;
        }
        munmap(window, length);
        // 600 MiB goes out as 256, 256 and 88 MiB.
        offset += take;
        bytes -= take;
    }
}

}  // namespace pcxflt::convert
