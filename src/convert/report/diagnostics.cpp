// stderr output shared by all threads. One lock keeps lines whole and lets
// the progress line be cleared and redrawn around each message. A call
// with a sink of its own sends its messages there instead.
#include "convert/report/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

namespace pcxflt::convert {
namespace {

// Sends messages to the sink installed for the calling thread or, without one, to the standard
// streams as the verbosity allows. The sink pointer belongs to a thread, while the verbosity, the
// progress text and the lock that guards it are shared by the process. With a sink, the helpers
// build a record and pass it on; without one, note() and detail() check the verbosity themselves.
// Nested SinkScopes must end in reverse order, since each puts back the pointer it found.
struct ErrorStream {
    std::mutex lock;
    std::string progress;  // the line on screen, empty when none
    std::atomic<Verbosity> level{Verbosity::Normal};
};

// Built on first use; C++ runs the initialisation once even when several threads arrive together.
ErrorStream& stream() {
    static ErrorStream instance;
    return instance;
}

constexpr const char* kClearLine = "\r\033[K";

// Starts as null in each new thread, so a worker without its own SinkScope writes to stderr even
// while its starter has a sink.
thread_local MessageSink* t_sink = nullptr;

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

bool MessageSink::first_time(const std::string& key) {
    const std::lock_guard<std::mutex> hold(lock_);
    // insert() reports false for a key already held, so the test and the record are one step under
    // the lock and two threads can't both be first.
    return seen_.insert(key).second;
}

void MessageSink::deliver(const Message& message) noexcept {
    if (message.kind == MessageKind::Detail && !verbose()) return;
    // Deferred so that a throwing lock() can be caught here; the guard unlocks only what it
    // managed to lock.
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    try {
        hold.lock();
    } catch (...) {  // cannot lock: the message still goes out
    }
    // Runs with lock_ held. The mutex is not recursive, so an on_message that calls deliver(),
    // progress() or first_time() on the same sink would block itself.
    on_message(message);
}

bool MessageSink::progress(const std::string& label, int64_t done, int64_t total) noexcept {
    // Cancelling is final: once the flag is set, later steps from any thread stop here without
    // asking the caller again.
    if (cancelled_.load()) return false;
    if (!wants_progress()) return true;
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    try {
        hold.lock();
    } catch (...) {
    }
    if (!on_progress(label, done, total)) cancelled_.store(true);
    // Reads the flag again rather than the callback's answer, so a stop asked for through another
    // thread meanwhile counts too.
    return !cancelled_.load();
}

SinkScope::SinkScope(MessageSink* sink) : previous_(t_sink) {
    t_sink = sink;
}

SinkScope::~SinkScope() {
    t_sink = previous_;
}

MessageSink* current_sink() noexcept {
    return t_sink;
}

void deliver(const Message& message) {
    if (MessageSink* sink = current_sink()) {
        sink->deliver(message);
        return;
    }
    switch (message.kind) {
        case MessageKind::Error:
        case MessageKind::CutData: print_line(message.text); break;
        case MessageKind::PlaneNotRead:
        case MessageKind::AlphaComposited:
        case MessageKind::Note:
            if (verbosity() != Verbosity::Quiet) print_line(message.text);
            break;
        case MessageKind::ColoursReduced:
        case MessageKind::Detail:
            if (verbosity() == Verbosity::Verbose) print_line(message.text);
            break;
        case MessageKind::Output: break;
        case MessageKind::Done:
            if (verbosity() != Verbosity::Quiet) std::printf("%s\n", message.text.c_str());
            break;
    }
}

void report(const std::string& line) {
    if (current_sink() != nullptr) {
        deliver(Message{MessageKind::Error, {}, 0, -1, line});
        return;
    }
    print_line(line);
}

void report_failure(const char* file, const char* what) noexcept {
    if (MessageSink* sink = current_sink()) {
        // Building the strings may throw when memory is short, and this function is noexcept. The
        // kind is left at its default, Error.
        try {
            Message message;
            message.file = file != nullptr ? file : "";
            message.text = file != nullptr ? message.file + ": " + what : std::string(what);
            sink->deliver(message);
            return;
        } catch (...) {
            // No memory for the record: the line goes to stderr below.
        }
    }
    // Repeats the steps of print_line() because that one needs a std::string, which might not be
    // had here.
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
    note(file, what, MessageKind::Note);
}

void note(const std::string& file, const std::string& what, MessageKind kind, uint32_t page) {
    const std::string line = file + ": note: " + what;
    if (current_sink() == nullptr) {
        // -q silences every note, whatever it is about.
        if (verbosity() != Verbosity::Quiet) print_line(line);
        return;
    }
    deliver(Message{kind, file, page, -1, line});
}

void detail(const std::string& line) {
    detail({}, line, MessageKind::Detail);
}

void detail(const std::string& file, const std::string& line, MessageKind kind) {
    if (current_sink() == nullptr) {
        if (verbosity() == Verbosity::Verbose) print_line(line);
        return;
    }
    deliver(Message{kind, file, 0, -1, line});
}

void output_written(const std::string& name) {
    if (current_sink() != nullptr) deliver(Message{MessageKind::Output, name, 0, -1, name});
}

bool first_time(const std::string& key) {
    if (MessageSink* sink = current_sink()) return sink->first_time(key);
    // These keys last as long as the process and are apart from any sink's own set, so a key seen
    // here is still new to a sink.
    static std::mutex lock;
    static std::set<std::string> seen;
    const std::lock_guard<std::mutex> hold(lock);
    return seen.insert(key).second;
}

bool progress_allowed() {
    return verbosity() != Verbosity::Quiet && isatty(STDERR_FILENO) != 0;
}

void show_progress(const std::string& line) {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    // Kept because print_line() wipes the line to print a message and then redraws it from this
    // copy.
    s.progress = line;
    std::fputs(kClearLine, stderr);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void end_progress() {
    ErrorStream& s = stream();
    const std::lock_guard<std::mutex> hold(s.lock);
    // With no line showing, a repeated call adds no stray newline.
    if (s.progress.empty()) return;
    s.progress.clear();
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

}  // namespace pcxflt::convert
