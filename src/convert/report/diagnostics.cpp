// stderr output shared by all threads. One lock keeps lines whole and lets
// the progress line be cleared and redrawn around each message.
#include "convert/report/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pcxflt::convert {
namespace {

struct ErrorStream {
    std::mutex lock;
    std::string progress;  // the line on screen, empty when none
    std::atomic<Verbosity> level{Verbosity::Normal};
};

ErrorStream& stream() {
    static ErrorStream instance;
    return instance;
}

constexpr const char* kClearLine = "\r\033[K";

void print_line(const std::string& line) {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (!s.progress.empty()) std::fputs(kClearLine, stderr);
    std::fprintf(stderr, "pcxtool: %s\n", line.c_str());
    if (!s.progress.empty()) std::fputs(s.progress.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void set_verbosity(Verbosity level) {
    stream().level.store(level);
}

Verbosity verbosity() {
    return stream().level.load();
}

void report(const std::string& line) {
    print_line(line);
}

void report_failure(const char* file, const char* what) noexcept {
    ErrorStream& s = stream();
    std::unique_lock<std::mutex> hold(s.lock, std::defer_lock);
    try {
        hold.lock();
    } catch (...) {  // cannot lock: the line may interleave, but it is printed
    }
    if (!s.progress.empty()) std::fputs(kClearLine, stderr);
    if (file != nullptr) {
        std::fprintf(stderr, "pcxtool: %s: %s\n", file, what);
    } else {
        std::fprintf(stderr, "pcxtool: %s\n", what);
    }
    if (!s.progress.empty()) std::fputs(s.progress.c_str(), stderr);
    std::fflush(stderr);
}

void note(const std::string& file, const std::string& what) {
    if (verbosity() != Verbosity::Quiet) print_line(file + ": note: " + what);
}

void detail(const std::string& line) {
    if (verbosity() == Verbosity::Verbose) print_line(line);
}

bool progress_allowed() {
    return verbosity() != Verbosity::Quiet && isatty(STDERR_FILENO) != 0;
}

void show_progress(const std::string& line) {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.progress = line;
    std::fputs(kClearLine, stderr);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void end_progress() {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.progress.empty()) return;
    s.progress.clear();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

}  // namespace pcxflt::convert
