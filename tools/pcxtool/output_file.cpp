// Temporary output files: created exclusively with mode 0666 (less the
// umask, like any new file), renamed into place when complete.
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "error.h"

namespace pcxtool {
namespace {

// Writes an output under a temporary name and gives it the target's name once it is complete. The
// constructor creates the file, the caller writes through stream() or by the temporary path, and
// commit() closes and renames it. Without a successful commit the destructor removes it. The
// temporary file sits in the target's own directory because a rename cannot cross filesystems.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unique per process and call; O_EXCL settles any remaining race.
std::string temp_name(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random(std::random_device{}());
    // For "out/a.png" in process 1234, the first name is "out/.a.png.1234-0-R.tmp", R being the
    // random part. The atomic counter keeps threads of one process apart.
    return directory_of(target) + "/." + base_of(target) + "." + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(random() + attempt) + ".tmp";
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        temp_ = temp_name(target_, attempt);
        fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        // A name already taken is worth another try; other errors, such as a missing directory,
        // would just repeat.
        if (errno != EEXIST) break;
    }
    const int err = errno;
    temp_.clear();
    throw ToolError(target_, std::string("cannot create output file: ") + std::strerror(err));
}

OutputFile::~OutputFile() {
    // Once fdopen has succeeded the stream owns the descriptor, so closing both would close it
    // twice.
    if (stream_ != nullptr) {
        std::fclose(stream_);
    } else if (fd_ >= 0) {
        close(fd_);
    }
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

FILE* OutputFile::stream() {
    if (stream_ == nullptr) {
        stream_ = fdopen(fd_, "wb");
        if (stream_ == nullptr) {
            throw ToolError(target_, std::string("cannot write: ") + std::strerror(errno));
        }
    }
    return stream_;
}

void OutputFile::commit() {
    bool ok = true;
    int err = 0;
    if (stream_ != nullptr) {
        ok = std::fflush(stream_) == 0;
        if (!ok) err = errno;
        // The stream is closed even after a failed flush, and the first error is the one reported.
        if (std::fclose(stream_) != 0 && ok) {
            ok = false;
            err = errno;
        }
        stream_ = nullptr;
    } else {
        if (close(fd_) != 0) {
            ok = false;
            err = errno;
        }
    }
    // Cleared before the throws below, so that the destructor does not close it again but still
    // removes the uncommitted file.
    fd_ = -1;
    if (!ok) throw ToolError(target_, std::string("write failed: ") + std::strerror(err));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw ToolError(target_, std::string("cannot rename the finished file into place: ") +
                                     std::strerror(errno));
    }
    committed_ = true;
}

}  // namespace pcxtool
