// GNU-style option parsing for pcxtool's commands.
#include "cli.h"

#include "convert/report/error.h"

namespace pcxtool {

using pcxflt::convert::UsageError;

// Walks the arguments once, left to right. A matched option is stored under its canonical name
// whichever spelling was typed, so later lookups need only that name; everything else is kept as
// an operand in the order given.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionForm>& forms) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters, so it passes as an operand and can stand for
        // a standard stream.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionForm* match = nullptr;
        std::optional<std::string> inlineValue;
        for (const OptionForm& form : forms) {
            if (arg == form.name || (!form.alias.empty() && arg == form.alias)) {
                match = &form;
            } else if (form.takesValue && arg.starts_with(std::string(form.name) + "=")) {
                match = &form;
                inlineValue = arg.substr(form.name.size() + 1);
            } else if (form.takesValue && form.alias.size() == 2 && arg.starts_with(form.alias)) {
                match = &form;
                // "-j8" yields "8". A bare "-j" was already caught by the exact match above and
                // leaves inlineValue unset.
                inlineValue = arg.substr(2);
            }
            if (match != nullptr) break;
        }
        if (match == nullptr) throw UsageError("unknown option '" + arg + "'");
        if (!match->takesValue) {
            if (inlineValue)
                throw UsageError("option " + std::string(match->name) + " takes no value");
            parsed.options.emplace_back(std::string(match->name), std::string());
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                throw UsageError("option " + std::string(match->name) + " needs a value");
            }
            // The next argument is the value whatever it looks like, even "--"; advancing i keeps
            // the loop from parsing it again.
            inlineValue = args[++i];
        }
        parsed.options.emplace_back(std::string(match->name), *inlineValue);
    }
    return parsed;
}

}  // namespace pcxtool
