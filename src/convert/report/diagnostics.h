// Messages on stderr from any thread: errors, notes, verbose details, and
// the one progress line kept at the bottom of a terminal.
#pragma once

#include <string>

namespace pcxflt::convert {

enum class Verbosity { Quiet, Normal, Verbose };

// Set once from -q / -v before any work starts.
void set_verbosity(Verbosity level);
[[nodiscard]] Verbosity verbosity();

// An error: "pcxtool: <line>" on stderr, above the progress line if one
// shows. Printed whatever the verbosity.
void report(const std::string& line);
// The same for a failure met where memory may have run out: "pcxtool:
// <file>: <what>" (without the file when it is null), built from no string.
void report_failure(const char* file, const char* what) noexcept;
// Something the user should know that is no error ("<file>: note: ..."):
// silenced by -q.
void note(const std::string& file, const std::string& what);
// Details for -v only.
void detail(const std::string& line);

// Whether a progress line may be drawn: stderr is a terminal and -q is off.
[[nodiscard]] bool progress_allowed();
// Shows or replaces the progress line (only when progress_allowed()).
void show_progress(const std::string& line);
// Ends the progress line so that later output starts on a fresh line.
void end_progress();

}  // namespace pcxflt::convert
