// Just enough JSON for `info --json`: quoted, escaped strings.
#pragma once

#include <string>

namespace pcxflt::convert {

// `text` as a JSON string literal, quotes included. Bytes that are not
// valid in a JSON string (control characters) are escaped; file names pass
// through byte for byte otherwise.
[[nodiscard]] std::string json_string(const std::string& text);

}  // namespace pcxflt::convert
