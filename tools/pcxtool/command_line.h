// The shape of pcxtool's command line: which options each command takes,
// and where the command word stands among them. Options may come before
// or after the command (`pcxtool -q --max-pixels N convert ...`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace pcxtool {

// The commands, in the order the overview lists them.
inline constexpr std::string_view kCommands[] = {"info", "convert", "pages", "help"};

// Every option `command` accepts, the global ones (-q, -v, --module,
// --help, --version) included; empty for an unknown command.
[[nodiscard]] std::vector<OptionForm> command_option_forms(std::string_view command);

struct CommandLine {
    std::string command;            // empty when none was given
    std::vector<std::string> args;  // everything else, in order
};

// Finds the command word: the first argument that is neither an option
// nor an option's value. Options of every command are recognised before
// it, so that their values are not taken for the command.
[[nodiscard]] CommandLine split_command_line(const std::vector<std::string>& args);

// The options of all commands together (for a command line without one).
[[nodiscard]] std::vector<OptionForm> all_option_forms();

}  // namespace pcxtool
