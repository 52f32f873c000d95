// Command-line parsing: options in GNU style (--name VALUE, --name=VALUE,
// -j8, -j 8), anywhere among the operands; "--" ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pcxtool {

struct OptionForm {
    std::string_view name;  // "--page"
    bool takesValue = false;
    std::string_view alias = {};  // a short form such as "-j"
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;  // canonical name, value
    std::vector<std::string> operands;

    [[nodiscard]] bool has(std::string_view name) const;
    // The value given last for `name`.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
};

// Throws UsageError for unknown options and missing values.
[[nodiscard]] ParsedArgs parse_args(const std::vector<std::string>& args,
                                    const std::vector<OptionForm>& forms);

// A whole decimal number from `low` to `high`; UsageError naming `what`.
[[nodiscard]] int64_t parse_integer(const std::string& text, int64_t low, int64_t high,
                                    const std::string& what);

}  // namespace pcxtool
