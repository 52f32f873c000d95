// The table of held inputs, shared by all batch threads.
#include "convert/files/held_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "convert/files/file_kind.h"
#include "convert/files/output_file.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Keyed by the path exactly as given, so "a.pcx" and "./a.pcx" are two entries. The pointers are
// weak: the table finds a held input but does not keep its descriptor open. `lock` guards the map.
struct HeldTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<const HeldInput>> inputs;
};

HeldTable& table() {
    static HeldTable instance;
    return instance;
}

// "2 GiB", "1 MiB" or "4096 bytes".
std::string size_text(uint64_t bytes) {
    // Takes the largest unit that divides the count exactly, so nothing is rounded: 2147483648
    // gives "2 GiB", while 1572864 (one and a half MiB) gives "1572864 bytes".
    if (bytes % (uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// write may take fewer bytes than it was offered, so this goes on from `done` until the whole
// piece is stored.
void keep(int fd, const char* data, size_t size, const std::string& name) {
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            throw ToolError(
                name, std::string("cannot keep the input in memory: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(w);
    }
}

}  // namespace

// The caller owns the returned descriptor and still has to close `from`. The descriptor's offset
// is left at the end of the data; opening it again through /proc starts at 0.
int take_in_stream(int from, const std::string& name, uint64_t limit) {
    const int fd = memfd_create("pcxtool-input", MFD_CLOEXEC);
    if (fd < 0) {
        throw ToolError(name, std::string("cannot make a file in memory: ") + std::strerror(errno));
    }
    try {
        std::vector<char> buffer(size_t{1} << 20);
        std::array<uint8_t, 8> head{};
        size_t headBytes = 0;
        bool known = false;
        uint64_t total = 0;
        for (;;) {
            const ssize_t n = read(from, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                throw ToolError(name, std::string("cannot read: ") + std::strerror(errno));
            }
            // A stream may never end (a device of zeros): it is judged by
            // its first bytes, before more of it is kept.
            if (!known) {
                // A pipe may deliver the first bytes in small pieces, so `head` gathers them
                // across reads: after a read of 3 bytes, one of 100 adds min(8 - 3, 100) = 5. An
                // empty `kind` means undecided as yet, and the next read tries again.
                const size_t more = std::min(head.size() - headBytes, static_cast<size_t>(n));
                std::memcpy(head.data() + headBytes, buffer.data(), more);
                headBytes += more;
                const std::optional<FileKind> kind = kind_of_head(head.data(), headBytes);
                if (kind == FileKind::Unknown) throw ToolError(name, kUnknownKindText);
                known = kind.has_value();
            }
            total += static_cast<uint64_t>(n);
            // The piece just read is counted before it is kept, so the file in memory never
            // exceeds `limit`; exactly `limit` bytes still pass.
            if (total > limit) throw ToolError(name, "input larger than " + size_text(limit));
            keep(fd, buffer.data(), static_cast<size_t>(n), name);
        }
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}

// Takes ownership of `fd`, which the destructor closes. Descriptor 7 gets the name
// /proc/self/fd/7.
HeldInput::HeldInput(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), openName_("/proc/self/fd/" + std::to_string(fd)) {}

HeldInput::~HeldInput() {
    close(fd_);
    HeldTable& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.inputs.find(path_);
    // The weak pointer to this object has expired by now. One that has not belongs to a newer
    // holder that another thread registered under the same path, and must stay.
    if (it != t.inputs.end() && it->second.expired()) t.inputs.erase(it);
}

std::shared_ptr<const HeldInput> hold_input(const std::string& path) {
    HeldTable& t = table();
    {
        const std::lock_guard<std::mutex> hold(t.lock);
        const auto it = t.inputs.find(path);
        if (it != t.inputs.end()) {
            // An expired entry yields nothing here, and the path is opened afresh.
            if (auto held = it->second.lock()) return held;
        }
    }
    int fd = -1;
    if (path == kStdioName) {
        fd = take_in_stream(STDIN_FILENO, path, kMaxStreamBytes);
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw ToolError(path, std::strerror(errno));
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            // Opening a directory for reading succeeds, so it is refused here. The error is saved
            // first because close may change errno.
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            close(fd);
            throw ToolError(path, std::strerror(err));
        }
        if (!S_ISREG(st.st_mode)) {
            // A FIFO or a device yields its bytes once: keep them.
            const int stream = fd;
            try {
                fd = take_in_stream(stream, path, kMaxStreamBytes);
            } catch (...) {
                close(stream);
                throw;
            }
            close(stream);
        }
    }
    // From here `held` owns the descriptor, so the throw below closes it too.
    auto held = std::make_shared<const HeldInput>(path, fd);
    // Without /proc the descriptor cannot be reopened by name; the path is
    // then read as it stands.
    if (access(held->open_name().c_str(), R_OK) != 0) {
        if (path == kStdioName) {
            throw ToolError(kStdioName, "cannot read standard input again without /proc");
        }
        // Not entered in the table, so this holder does not make reading_name answer with a /proc
        // name.
        return held;
    }
    const std::lock_guard<std::mutex> hold(t.lock);
    // Overwrites an expired entry whose holder has not yet erased it.
    t.inputs[path] = held;
    return held;
}

// The caller must keep its holder while it uses the result: once the descriptor is closed, its
// number can come to mean another file.
std::string reading_name(const std::string& path) {
    HeldTable& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.inputs.find(path);
    if (it != t.inputs.end()) {
        if (const auto held = it->second.lock()) return held->open_name();
    }
    return path;
}

}  // namespace pcxflt::convert
