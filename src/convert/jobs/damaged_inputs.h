// Inputs that converted although damaged (cut short): the output is still
// written and a warning names the file, the page and the first row without
// data. Such a run ends with status 1 unless --lenient accepts them.
#pragma once

#include <cstdint>
#include <string>

namespace pcxflt::convert {

// Prints "FILE: warning: WHAT" and remembers it, unless `lenient`, as a
// reason to end with status 1.
void warn_damaged(const std::string& file, const std::string& what, bool lenient);

// Some input was damaged and not accepted with --lenient.
[[nodiscard]] bool damage_fails_run();

// Warnings not accepted with --lenient that this thread has given so far:
// a conversion compares the count before and after to learn whether its
// own input was damaged.
[[nodiscard]] uint64_t damage_warnings_here();

}  // namespace pcxflt::convert
