// The table of held inputs, shared by all batch threads.
#include "convert/files/held_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "convert/report/error.h"
#include "convert/files/output_file.h"

namespace pcxflt::convert {
namespace {

struct HeldTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<const HeldInput>> inputs;
};

HeldTable& table() {
    static HeldTable instance;
    return instance;
}

// A stream (standard input, a FIFO, a device) copied into a file in
// memory: the readers open the input several times and seek in it.
int take_in(int from, const std::string& name) {
    const int fd = memfd_create("pcxtool-input", MFD_CLOEXEC);
    if (fd < 0) {
        throw ToolError(name, std::string("cannot make a file in memory: ") + std::strerror(errno));
    }
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            close(fd);
            throw ToolError(name, std::string("cannot read: ") + std::strerror(err));
        }
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
            const ssize_t w = write(fd, buffer.data() + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                const int err = errno;
                close(fd);
                throw ToolError(
                    name, std::string("cannot keep the input in memory: ") + std::strerror(err));
            }
            done += static_cast<size_t>(w);
        }
    }
    return fd;
}

}  // namespace

HeldInput::HeldInput(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), openName_("/proc/self/fd/" + std::to_string(fd)) {}

HeldInput::~HeldInput() {
    close(fd_);
    HeldTable& t = table();
    const std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.inputs.find(path_);
    if (it != t.inputs.end() && it->second.expired()) t.inputs.erase(it);
}

std::shared_ptr<const HeldInput> hold_input(const std::string& path) {
    HeldTable& t = table();
    {
        const std::lock_guard<std::mutex> hold(t.lock);
        const auto it = t.inputs.find(path);
        if (it != t.inputs.end()) {
            if (auto held = it->second.lock()) return held;
        }
    }
    int fd = -1;
    if (path == kStdioName) {
        fd = take_in(STDIN_FILENO, path);
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw ToolError(path, std::strerror(errno));
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            close(fd);
            throw ToolError(path, std::strerror(err));
        }
        if (!S_ISREG(st.st_mode)) {
            // A FIFO or a device yields its bytes once: keep them.
            const int stream = fd;
            try {
                fd = take_in(stream, path);
            } catch (...) {
                close(stream);
                throw;
            }
            close(stream);
        }
    }
    auto held = std::make_shared<const HeldInput>(path, fd);
    // Without /proc the descriptor cannot be reopened by name; the path is
    // then read as it stands.
    if (access(held->open_name().c_str(), R_OK) != 0) {
        if (path == kStdioName) {
            throw ToolError(kStdioName, "cannot read standard input again without /proc");
        }
        return held;
    }
    const std::lock_guard<std::mutex> hold(t.lock);
    t.inputs[path] = held;
    return held;
}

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
