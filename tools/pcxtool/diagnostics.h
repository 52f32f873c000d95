// Messages on stderr from any thread: errors, notes, and the one progress
// line that batch conversion keeps at the bottom of a terminal.
#pragma once

#include <string>

namespace pcxtool {

// Prints "pcxtool: <line>" on stderr, above the progress line if one shows.
void report(const std::string& line);

// Shows or replaces the progress line (only call when stderr is a terminal).
void show_progress(const std::string& line);
// Ends the progress line so that later output starts on a fresh line.
void end_progress();

}  // namespace pcxtool
