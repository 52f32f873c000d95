// Messages from any thread: errors, warnings, notes, verbose details, and
// the one progress line kept at the bottom of a terminal. By default they
// go to stderr as pcxtool prints them; a caller of the library installs a
// MessageSink for its call instead and receives each one as a record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace pcxflt::convert {

enum class Verbosity { Quiet, Normal, Verbose };

// Set once from -q / -v before any work starts.
void set_verbosity(Verbosity level);
[[nodiscard]] Verbosity verbosity();

// What a message says, for callers that take messages as records. The
// numbers are the C API's (pcxflt/convert.h).
enum class MessageKind {
    Error = 0,            // a file or the call failed
    CutData = 1,          // a page's data ends before its rows: blank rows from `row` on
    PlaneNotRead = 2,     // planes of a page that the conversion leaves out
    AlphaComposited = 3,  // transparency composited onto white
    ColoursReduced = 4,   // more colours than the depth holds: reduced
    Note = 5,             // something to know that is no error
    Detail = 6,           // what -v shows
    Output = 7,           // an output file written whole (`file` names it)
    Done = 8,             // the summary pcxtool prints on standard output
};

struct Message {
    MessageKind kind = MessageKind::Error;
    std::string file;   // the file concerned; empty when none
    uint32_t page = 0;  // from 1; 0 when the message is about no page
    int64_t row = -1;   // from 0; -1 when it is about no row
    // The line as pcxtool prints it, without its "pcxtool: " prefix.
    std::string text;
};

// Where the messages of one library call go. Calls may come from the
// threads that work for the call; the sink serialises them.
class MessageSink {
  public:
    MessageSink() = default;
    virtual ~MessageSink() = default;
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    // Takes a message; Detail only when verbose().
    void deliver(const Message& message) noexcept;
    // A step of the work: `done` of `total` rows of the page `label`.
    // False when the caller asks for the work to stop.
    [[nodiscard]] bool progress(const std::string& label, int64_t done, int64_t total) noexcept;

    [[nodiscard]] virtual bool verbose() const noexcept { return false; }
    [[nodiscard]] virtual bool wants_progress() const noexcept { return false; }

    // A damaged input that the call does not accept (no lenient).
    void mark_damaged() noexcept { damaged_.store(true); }
    [[nodiscard]] bool damaged() const noexcept { return damaged_.load(); }
    // The caller asked to stop.
    [[nodiscard]] bool cancelled() const noexcept { return cancelled_.load(); }
    // True the first time `key` is asked within the call.
    [[nodiscard]] bool first_time(const std::string& key);

  protected:
    virtual void on_message(const Message& message) noexcept = 0;
    virtual bool on_progress(const std::string& /*label*/, int64_t /*done*/,
                             int64_t /*total*/) noexcept {
        return true;
    }

  private:
    std::mutex lock_;
    std::atomic<bool> damaged_{false};
    std::atomic<bool> cancelled_{false};
    std::set<std::string> seen_;
};

// Installs `sink` for the calling thread while the scope lasts (nullptr:
// stderr). A thread that works for a call installs the sink of the thread
// that started it.
class SinkScope {
  public:
    explicit SinkScope(MessageSink* sink);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

  private:
    MessageSink* previous_;
};

// The calling thread's sink; nullptr when messages go to stderr.
[[nodiscard]] MessageSink* current_sink() noexcept;

// A message: to the sink, or to stderr as pcxtool prints it (errors and
// cut data always, notes of any kind unless -q, colours reduced and details
// with -v only, Output never, Done on standard output unless -q).
void deliver(const Message& message);

// An error: "pcxtool: <line>" on stderr, above the progress line if one
// shows. Printed whatever the verbosity.
void report(const std::string& line);
// The same for a failure met where memory may have run out: "pcxtool:
// <file>: <what>" (without the file when it is null), built from no string.
void report_failure(const char* file, const char* what) noexcept;
// Something the user should know that is no error ("<file>: note: ..."):
// silenced by -q.
void note(const std::string& file, const std::string& what);
// The same, of a kind the caller may tell apart; `page` 0 for none.
void note(const std::string& file, const std::string& what, MessageKind kind, uint32_t page = 0);
// Details for -v only.
void detail(const std::string& line);
// The same, of a kind the caller may tell apart (colours reduced).
void detail(const std::string& file, const std::string& line, MessageKind kind);
// An output written whole: said to a sink only.
void output_written(const std::string& name);
// True the first time `key` is asked in this call (in this process when
// no sink is installed): things said once however often they are met.
[[nodiscard]] bool first_time(const std::string& key);

// Whether a progress line may be drawn: stderr is a terminal and -q is off.
[[nodiscard]] bool progress_allowed();
// Shows or replaces the progress line (only when progress_allowed()).
void show_progress(const std::string& line);
// Ends the progress line so that later output starts on a fresh line.
void end_progress();

}  // namespace pcxflt::convert
