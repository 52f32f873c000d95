// The image options as pcxtool names them (--page, --depth, ...), each with
// the text it was given, and their meaning as ConvertSettings. The command
// line hands its options over as they are; the C API writes its numbers as
// the same texts, so that both front ends check every value by the one
// rule and refuse it with the same message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/jobs/settings.h"

namespace pcxflt::convert {

struct OptionValues {
    std::vector<std::pair<std::string, std::string>> options;  // canonical name, value

    [[nodiscard]] bool has(std::string_view name) const;
    // The value given last for `name`.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
};

// A whole decimal number from `low` to `high`; UsageError naming `what`.
[[nodiscard]] int64_t parse_integer(const std::string& text, int64_t low, int64_t high,
                                    const std::string& what);

// The image options (--page, --depth, --dither, --two-colours, --dpi,
// --max-pixels, --png-level, -n, --lenient, --progress); UsageError for a
// value they cannot take.
[[nodiscard]] ConvertSettings settings_from(const OptionValues& args);

}  // namespace pcxflt::convert
