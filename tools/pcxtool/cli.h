// Command-line parsing: options in GNU style (--name VALUE, --name=VALUE,
// -j8, -j 8), anywhere among the operands; "--" ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/jobs/option_values.h"

namespace pcxtool {

struct OptionForm {
    std::string_view name;  // "--page"
    bool takesValue = false;
    std::string_view alias = {};  // a short form such as "-j"
};

// The options (canonical name, value; OptionValues' has() and value())
// and the operands, in order.
struct ParsedArgs : pcxflt::convert::OptionValues {
    std::vector<std::string> operands;
};

// Throws UsageError for unknown options and missing values.
[[nodiscard]] ParsedArgs parse_args(const std::vector<std::string>& args,
                                    const std::vector<OptionForm>& forms);

// A whole decimal number from `low` to `high`; UsageError naming `what`.
using pcxflt::convert::parse_integer;

}  // namespace pcxtool
