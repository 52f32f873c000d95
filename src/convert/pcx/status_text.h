// Status codes of the module, and the library's own host-procedure results, in
// words a person understands.
#pragma once

#include <cstdint>
#include <string>

namespace pcxflt::convert {

// Results that the library's own procedures return to stop a load or a
// save. They lie outside the module's status values, so the module hands
// them back unchanged and the library knows the reason is its own (kept
// alongside).
inline constexpr int32_t kHostStopped = -1000;

// A sentence for a status of host.h; any other value reads as a host
// procedure's result.
[[nodiscard]] std::string status_message(int32_t status);

// As status_message, but where a file operation failed and `err` (errno
// right after the call) says why, the system's reason replaces the guess:
// "could not write the file: No space left on device".
[[nodiscard]] std::string failure_text(int32_t status, int err);

}  // namespace pcxflt::convert
