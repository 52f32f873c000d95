// Option tables of the commands, and finding the command word.
#include "command_line.h"

#include <algorithm>

namespace pcxtool {
namespace {

// Decides which options a command accepts and separates the command word from the other arguments,
// without judging whether those options are valid. Form tables are built per command from shared
// image and global groups. Their union, without repeated names, is what the splitter consults,
// because it must know which options take a value before it knows the command. The words it keeps
// can then be parsed against the table of the command it found.
void append(std::vector<OptionForm>& to, const std::vector<OptionForm>& forms) {
    to.insert(to.end(), forms.begin(), forms.end());
}

std::vector<OptionForm> global_forms() {
    return {{"--quiet", false, "-q"},
            {"--verbose", false, "-v"},
            {"--module", true},
            {"--help", false, "-h"},
            {"--version", false}};
}

// Options that read and write images, shared by convert and pages.
std::vector<OptionForm> image_forms() {
    return {{"--page", true},
            {"--depth", true},
            {"--dither", true},
            {"--two-colours", false, "--two-colors"},
            {"--dpi", true},
            {"--max-pixels", true},
            {"--no-clobber", false, "-n"},
            {"--lenient", false}};
}

const OptionForm* find_form(const std::vector<OptionForm>& forms, const std::string& arg) {
    for (const OptionForm& form : forms) {
        // Spellings are compared whole, so "--page=3" matches no form and the word after it is not
        // taken for its value.
        if (arg == form.name || (!form.alias.empty() && arg == form.alias)) return &form;
    }
    return nullptr;
}

}  // namespace

std::vector<OptionForm> command_option_forms(std::string_view command) {
    std::vector<OptionForm> forms;
    if (command == "info") {
        forms = {{"--json", false}};
    } else if (command == "convert") {
        forms = image_forms();
        append(forms, {{"--to", true},
                       {"--outdir", true},
                       {"--jobs", true, "-j"},
                       {"--progress", false},
                       {"--png-level", true},
                       {"--in-place", false}});
    } else if (command == "pages") {
        forms = image_forms();
        forms.push_back({"--in-place", false});
    } else if (command != "help") {
        // An empty list is the sign of an unknown command. "help" has no options of its own but
        // still reaches the global ones below, so it is not mistaken for unknown.
        return {};
    }
    append(forms, global_forms());
    return forms;
}

std::vector<OptionForm> all_option_forms() {
    std::vector<OptionForm> all;
    for (const std::string_view command : kCommands) {
        for (const OptionForm& form : command_option_forms(command)) {
            const bool known = std::any_of(
                all.begin(), all.end(), [&](const OptionForm& f) { return f.name == form.name; });
            // The first form of a name wins, so commands that share an option must agree on
            // whether it takes a value; otherwise the splitter would misjudge the next word.
            if (!known) all.push_back(form);
        }
    }
    return all;
}

CommandLine split_command_line(const std::vector<std::string>& args) {
    const std::vector<OptionForm> forms = all_option_forms();
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // "pcxtool -- convert a b": the command follows, then operands only.
            if (i + 1 < args.size()) {
                line.command = args[i + 1];
                // The marker is kept in front so that a later parse still treats what follows as
                // operands, even words that begin with a dash.
                line.args.push_back("--");
                line.args.insert(line.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                 args.end());
            }
            return line;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            line.command = arg;
            line.args.insert(line.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             args.end());
            return line;
        }
        line.args.push_back(arg);
        // A value given as the next word is no command.
        const OptionForm* form = find_form(forms, arg);
        // For "-q --max-pixels 100 convert a b", 100 is consumed here, the command is "convert"
        // and args become -q, --max-pixels, 100, a, b. An option that ends the line is kept
        // without its value.
        if (form != nullptr && form->takesValue && i + 1 < args.size()) {
            line.args.push_back(args[++i]);
        }
    }
    return line;
}

}  // namespace pcxtool
