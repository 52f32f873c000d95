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
// The same for cut data, naming the page (from 1) and the first row
// without data (from 0), for callers that take warnings as records.
void warn_damaged(const std::string& file, const std::string& what, bool lenient, uint32_t page,
                  int64_t row);

// Some input was damaged and not accepted with --lenient (in this call,
// when the call has a message sink of its own).
[[nodiscard]] bool damage_fails_run();

}  // namespace pcxflt::convert
