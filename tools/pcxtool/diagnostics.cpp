// stderr output shared by all threads. One lock keeps lines whole and lets
// the progress line be cleared and redrawn around each message.
#include "diagnostics.h"

#include <cstdio>
#include <mutex>

namespace pcxtool {
namespace {

struct ErrorStream {
    std::mutex lock;
    std::string progress;  // the line on screen, empty when none
};

// Built on the first call, which C++ makes safe even when several threads arrive together.
ErrorStream& stream() {
    static ErrorStream instance;
    return instance;
}

// Back to column 0, then the terminal sequence that erases to the end of the line.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

void report(const std::string& line) {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (!s.progress.empty()) std::fputs(kClearLine, stderr);
    std::fprintf(stderr, "pcxtool: %s\n", line.c_str());
    if (!s.progress.empty()) std::fputs(s.progress.c_str(), stderr);
    std::fflush(stderr);
}

void show_progress(const std::string& line) {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    // Stored as well as drawn, since print_line redraws from this copy.
    s.progress = line;
    std::fputs(kClearLine, stderr);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void end_progress() {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    // A second call, or one without a progress line, prints no stray newline.
    if (s.progress.empty()) return;
    s.progress.clear();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

}  // namespace pcxtool
