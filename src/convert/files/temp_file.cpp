// Unnamed temporary files where the filesystem has them, hidden named ones
// elsewhere; both end up under their final name by a rename, which readers
// see as one step: the old file or the new one, never a mixture.
#include "convert/files/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unique per process and call; O_EXCL settles any remaining race.
std::string hidden_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return directory_of(target) + "/." + base_of(target) + "." + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + ".tmp";
}

std::string fd_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

[[noreturn]] void fail(const std::string& name, const char* what, int err) {
    throw ToolError(name, std::string(what) + ": " + std::strerror(err));
}

}  // namespace

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string final_target(const std::string& path) {
    std::string name = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        char link[PATH_MAX];
        const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
        if (n < 0) return name;
        link[n] = '\0';
        // A relative link is relative to the directory that holds it.
        name = link[0] == '/' ? std::string(link) : directory_of(name) + "/" + link;
    }
    return name;  // a loop: opening it reports ELOOP
}

TempFile::TempFile(const std::string& target, const std::string& displayName, mode_t mode)
    : target_(target), display_(displayName) {
    const std::string dir = directory_of(target);
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0 && access(fd_name(fd_).c_str(), F_OK) == 0) {
        openName_ = fd_name(fd_);
        return;
    }
    // No unnamed files here (or no /proc to reopen them by): a hidden name.
    if (fd_ >= 0) close(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        named_ = hidden_name(target);
        cleanup_.watch(named_);
        fd_ = cleanup_.create(
            [&] { return open(named_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
        if (fd_ >= 0) {
            openName_ = named_;
            return;
        }
        if (errno != EEXIST) break;
    }
    const int err = errno;
    cleanup_.release();
    named_.clear();
    fail(display_, "cannot create output file", err);
}

TempFile::~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!placed_ && !named_.empty()) unlink(named_.c_str());
}

bool TempFile::put_in_place(bool replace) {
    if (named_.empty()) {
        // Unnamed: link it in. Replacing goes through a hidden name, since
        // a link cannot take a name that exists; a free name is taken
        // directly, so that no hidden name exists at all.
        if (linkat(AT_FDCWD, openName_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            placed_ = true;
            return true;
        }
        if (errno != EEXIST) fail(display_, "cannot put the finished file in place", errno);
        if (!replace) return false;
        for (int attempt = 0;; ++attempt) {
            named_ = hidden_name(target_);
            cleanup_.watch(named_);
            if (cleanup_.create([&] {
                    return linkat(AT_FDCWD, openName_.c_str(), AT_FDCWD, named_.c_str(),
                                  AT_SYMLINK_FOLLOW);
                }) == 0) {
                break;
            }
            const int err = errno;
            cleanup_.release();
            named_.clear();
            if (err != EEXIST || attempt >= 100) {
                fail(display_, "cannot put the finished file in place", err);
            }
        }
    }
    if (replace) {
        if (std::rename(named_.c_str(), target_.c_str()) != 0) {
            fail(display_, "cannot rename the finished file into place", errno);
        }
    } else if (renameat2(AT_FDCWD, named_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) !=
               0) {
        if (errno == EEXIST) return false;
        if (errno != EINVAL) fail(display_, "cannot rename the finished file into place", errno);
        // No RENAME_NOREPLACE here: a hard link refuses a taken name too.
        if (link(named_.c_str(), target_.c_str()) != 0) {
            if (errno == EEXIST) return false;
            fail(display_, "cannot put the finished file in place", errno);
        }
        unlink(named_.c_str());
    }
    placed_ = true;
    cleanup_.release();
    return true;
}

}  // namespace pcxflt::convert
