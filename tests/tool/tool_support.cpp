// fork/exec of pcxtool with both output streams captured, and scratch files.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// Runs the tool as a child process and hands its output, exit status and peak memory back to the
// tests. A run prepares its argument and environment arrays, forks, rewires the child's standard
// streams, then feeds input from a thread while the calling thread collects both outputs until
// they close or time runs out. Reaping comes last and is shared with the start-and-signal path,
// where the caller holds the pid between the two calls. The remaining helpers read numbers out of
// JSON text, handle scratch files and probe for a stack size that cannot be mapped.
extern char** environ;

namespace pcxflt::tool_test {
namespace {

std::vector<std::string> child_environment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Dropped whatever the options say; a value given in options.env comes back in the loop
        // after this one, so the child sees one entry at most from here.
        if (entry.starts_with("PCXTOOL_MODULE=")) continue;
        bool replaced = false;
        // The "=" is part of the prefix, so a given PATH replaces "PATH=/bin" but leaves
        // "PATHEXT=x" alone.
        for (const auto& given : options.env)
            replaced = replaced || entry.starts_with(given.first + "=");
        if (replaced) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    return env;
}

// The tool's command line and environment, built before fork so that the
// child only calls async-signal-safe functions.
class ExecLine {
  public:
    ExecLine(const std::vector<std::string>& args, const RunOptions& options)
        : argv_(options.wrapper),
          env_(child_environment(options)),
          stack_limit_(options.stack_limit_bytes),
          address_space_(options.address_space_bytes),
          file_size_(options.file_size_bytes),
          uid_(options.uid),
          gid_(options.gid) {
        argv_.push_back(PCXTOOL_PATH);
        argv_.insert(argv_.end(), args.begin(), args.end());
        // Pointers are taken once argv_ has its final size: growing the vector later could move
        // the strings and leave cargv_ dangling. The same holds for env_ and cenv_, and a copied
        // ExecLine would still point into the original's strings.
        for (std::string& a : argv_) cargv_.push_back(a.data());
        cargv_.push_back(nullptr);
        for (std::string& e : env_) cenv_.push_back(e.data());
        cenv_.push_back(nullptr);
    }
    // Runs in the forked child and ends in the new program or in _exit, which skips the exit
    // handlers and buffered output inherited from the test process. 126 means the user or group
    // could not be changed, 127 that the program could not be started.
    [[noreturn]] void exec() {
        if (stack_limit_ != 0) {
            rlimit limit{};
            getrlimit(RLIMIT_STACK, &limit);
            limit.rlim_cur = static_cast<rlim_t>(stack_limit_);
            // A soft limit may not exceed the hard one, so the hard one is raised along with it.
            // That takes privilege, which is one reason the limits are set before the user
            // changes.
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
                limit.rlim_max = limit.rlim_cur;
            }
            setrlimit(RLIMIT_STACK, &limit);
        }
        if (address_space_ != 0) {
            const rlimit limit{static_cast<rlim_t>(address_space_),
                               static_cast<rlim_t>(address_space_)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (file_size_ != 0) {
            const rlimit limit{static_cast<rlim_t>(file_size_), static_cast<rlim_t>(file_size_)};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // kept across exec: writes fail with EFBIG instead
        }
        // Groups go first: once setuid has given up root, the process may no longer change them.
        if (gid_ >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid_)) != 0)) {
            _exit(126);
        }
        if (uid_ >= 0 && setuid(static_cast<uid_t>(uid_)) != 0) _exit(126);
        if (cargv_[0][0] == '/') {
            execve(cargv_[0], cargv_.data(), cenv_.data());
        } else {
            execvpe(cargv_[0], cargv_.data(), cenv_.data());  // a wrapper found on PATH
        }
        _exit(127);
    }

  private:
    // Owns the text that cargv_ points into. Wrapper words come first, so cargv_[0] is the wrapper
    // if there is one and the tool otherwise.
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    std::vector<char*> cargv_;
    std::vector<char*> cenv_;
    uint64_t stack_limit_;
    uint64_t address_space_;
    uint64_t file_size_;
    int uid_;
    int gid_;
};

// Reads both pipes until they close, so neither can fill up and block.
// Returns false when the time limit ran out first.
bool drain(int outFd, int errFd, RunResult& result, int limitSeconds) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (open > 0) {
        // Worked out afresh each round, so a tool that keeps trickling output cannot stretch the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            for (const pollfd& fd : fds) {
                if (fd.fd >= 0) close(fd.fd);
            }
            return false;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; the read that follows then returns
            // 0 and the stream is retired.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo-terminal reports EIO once the child has gone.
                close(fds[i].fd);
                // poll skips negative descriptors, and the timeout path uses the same mark to
                // avoid closing one twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    int out[2];
    int err[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (options.stderr_is_terminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // The master side stands where a pipe's read end would, and the terminal side where its
        // write end would, so the code below treats both cases alike.
        err[0] = master;
        err[1] = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (err[1] < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    } else if (pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // Files in place of the pipes are opened here: the child may run as a
    // user who could not open them.
    const int inFile =
        options.stdin_path.empty() ? -1 : open(options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int outFile =
        options.stdout_path.empty() ? -1 : open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
    // -1 also stands for "no path given", so the path has to be checked too.
    if ((!options.stdin_path.empty() && inFile < 0) ||
        (!options.stdout_path.empty() && outFile < 0)) {
        throw std::runtime_error("cannot open the tool's standard input or output");
    }
    ExecLine line(args, options);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inFile >= 0 ? inFile : in[0], STDIN_FILENO);
        dup2(outFile >= 0 ? outFile : out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(in[0]);
        // If the child kept this write end, the tool would hold its own input open and wait for an
        // end of file that cannot come.
        close(in[1]);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        line.exec();
    }
    close(in[0]);
    // The parent's copies of the write ends must go, or drain would not see end of file after the
    // tool exits.
    close(out[1]);
    close(err[1]);
    if (inFile >= 0) close(inFile);
    if (outFile >= 0) close(outFile);
    // The input goes in from a thread of its own, so that a tool that
    // writes before it has read everything cannot block either side.
    std::thread feeder([fd = in[1], &input = options.input] {
        // A tool may exit without reading all its input. With the signal ignored, write fails with
        // EPIPE and the loop ends, instead of the whole test process being killed.
        std::signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing is what gives the tool its end of file; with empty input this happens at once.
        close(fd);
    });
    RunResult result;
    if (!drain(out[0], err[0], result, options.limit_seconds)) {
        // Must come before the join: a feeder blocked on a full pipe is released when the reading
        // end goes away. The run then reports signalled and exit code 128 + 9 = 137.
        kill(pid, SIGKILL);
        result.err +=
            "\n[killed: still running after " + std::to_string(options.limit_seconds) + " s]";
    }
    feeder.join();
    const RunResult waited = finish_tool(pid);
    result.exit_code = waited.exit_code;
    result.signalled = waited.signalled;
    result.peak_rss_kb = waited.peak_rss_kb;
    return result;
}

// The caller has to pass the pid to finish_tool, or the ended child stays unreaped.
int start_tool(const std::vector<std::string>& args) {
    ExecLine line(args, RunOptions{});
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        line.exec();
    }
    return pid;
}

RunResult finish_tool(int pid) {
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also returns the resource usage of this one child. A
    // signal arriving in the test process merely restarts the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.signalled = WIFSIGNALED(status);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_rss_kb = usage.ru_maxrss;
    return result;
}

RunResult run_ok(const std::vector<std::string>& args) {
    RunResult r = run_tool(args);
    std::string line;
    for (const std::string& a : args) line += " " + a;
    // EXPECT rather than ASSERT, so the result is still returned and the caller carries on.
    EXPECT_EQ(r.exit_code, 0) << "pcxtool" << line << "\n" << r.err;
    return r;
}

int64_t pcx_depth(const std::string& file) {
    const std::vector<int64_t> depths =
        json_numbers(run_ok({"info", "--json", file}).out, "bits_per_pixel");
    // No match and several matches both give -1, so a file of many pages has no single depth here.
    return depths.size() == 1 ? depths[0] : -1;
}

std::vector<int64_t> json_numbers(const std::string& json, const std::string& key) {
    std::vector<int64_t> values;
    // Matches exactly one space after the colon. In {"width": 5, "width": -12} the key width gives
    // 5 and -12; a value that is a string or null leaves no digits and is skipped.
    const std::string needle = "\"" + key + "\": ";
    for (size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at + 1)) {
        size_t end = at + needle.size();
        if (end < json.size() && json[end] == '-') ++end;
        while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
        const std::string number = json.substr(at + needle.size(), end - at - needle.size());
        if (!number.empty() && number != "-") values.push_back(std::stoll(number));
    }
    return values;
}

std::string module_path() {
    return PCXFLT_MODULE_PATH;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

// In large pieces: tests compare files of tens of megabytes.
Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes;
    constexpr size_t kPiece = size_t{1} << 20;
    while (file) {
        const size_t at = bytes.size();
        bytes.resize(at + kPiece);
        file.read(reinterpret_cast<char*>(bytes.data() + at), kPiece);
        // Trims the piece to what arrived. A file of 2.5 MiB grows by 1, 1 and 0.5 MiB, and the
        // short read sets the stream's end state, which stops the loop. A file that cannot be
        // opened gives empty bytes.
        bytes.resize(at + static_cast<size_t>(file.gcount()));
    }
    return bytes;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // Directories count as existing, and a symbolic link is followed, so a dangling one does not.
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir, bool all) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (all || name[0] != '.') names.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t thread_failing_stack_limit() {
    constexpr uint64_t kHugeStack = uint64_t{1} << 44;  // 16 TB
    // Asks for address space in the way a thread's stack is mapped, without touching a page. A
    // refusal here means a thread with this stack size should be refused as well, so the size
    // itself is the answer.
    void* probe = mmap(nullptr, kHugeStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (probe == MAP_FAILED) return kHugeStack;
    munmap(probe, kHugeStack);
    return 0;
}

}  // namespace pcxflt::tool_test
