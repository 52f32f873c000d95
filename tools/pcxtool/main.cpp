// pcxtool: the command-line host of the PCX filter module.
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "convert/files/signal_cleanup.h"
#include "convert/jobs/damaged_inputs.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace {

using namespace pcxtool;

// Runs one command and turns its outcome into an exit status. main prepares the process and calls
// run, which splits the arguments, parses them against the options of the command found, and hands
// over to the help, version or command functions. Errors travel as exceptions up to main, which
// prints them on standard error; a usage error also gets a pointer to the fitting help.
void set_verbosity_from(const ParsedArgs& parsed) {
    const bool quiet = parsed.has("--quiet");
    const bool verbose = parsed.has("--verbose");
    if (quiet && verbose) throw UsageError("-q and -v cannot be used together");
    set_verbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
}

int run(const std::vector<std::string>& args) {
    const CommandLine line = split_command_line(args);
    if (line.command.empty()) {
        // Without a command the options of all commands are accepted, but only --help and
        // --version lead anywhere, and --help wins when both are given.
        const ParsedArgs parsed = parse_args(line.args, all_option_forms());
        ModuleRef module(parsed.value("--module").value_or(""));
        if (parsed.has("--help")) {
            print_help();
            return kExitOk;
        }
        if (parsed.has("--version")) {
            print_version(module);
            return kExitOk;
        }
        throw UsageError("no command given");
    }
    const std::vector<OptionForm> forms = command_option_forms(line.command);
    // An empty list is how command_option_forms says that it does not know the command.
    if (forms.empty()) throw UsageError("unknown command '" + line.command + "'");
    const ParsedArgs parsed = parse_args(line.args, forms);
    set_verbosity_from(parsed);
    ModuleRef module(parsed.value("--module").value_or(""));
    if (line.command == "help") {
        if (parsed.operands.size() > 1) throw UsageError("help takes at most one COMMAND");
        if (parsed.operands.empty()) {
            print_help();
        } else {
            print_command_help(parsed.operands[0]);
        }
        return kExitOk;
    }
    if (parsed.has("--help")) {
        print_command_help(line.command);
        return kExitOk;
    }
    if (parsed.has("--version")) {
        print_version(module);
        return kExitOk;
    }
    if (line.command == "info") return run_info(module, parsed);
    if (line.command == "convert") return run_convert(module, parsed);
    // Whatever is left counts as pages, so a new command needs its own test above this line.
    return run_pages(module, parsed);
}

// Where a usage error points: the help of the command given, if it is one,
// else the overview.
std::string help_hint(const std::vector<std::string>& args) {
    // Called from inside main's handler, where a second exception would end the program. Splitting
    // may fail again on the very arguments that caused the first error, so it is caught here.
    try {
        const std::string command = split_command_line(args).command;
        if (!command.empty() && command != "help" && !command_option_forms(command).empty()) {
            return "pcxtool " + command + " --help";
        }
    } catch (const UsageError&) {
        // The command line cannot be split: the overview says how it goes.
    }
    return "pcxtool --help";
}

// Conversions into one DCX file hold every input open at once.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If that fails,
        // the old limit simply stays.
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run_and_report(const std::vector<std::string>& args) {
    try {
        const int status = run(args);
        // Damaged inputs still convert; they fail the run unless --lenient.
        return status == kExitOk && damage_fails_run() ? kExitFailed : status;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pcxtool: %s\nTry '%s' for more information.\n", e.what(),
                     help_hint(args).c_str());
        return kExitUsage;
    } catch (const ToolError& e) {
        report(e.what());
    } catch (const std::bad_alloc&) {
        report("out of memory");
    } catch (const std::exception& e) {
        report(e.what());
    }
    return kExitFailed;
}

// A listing that did not reach its reader (a full disk, a closed pipe's
// end) is a failure: a script must not take a cut listing for the whole.
bool standard_output_written() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    if (flushed && std::ferror(stdout) == 0) return true;
    report(std::string("cannot write standard output: ") + std::strerror(err != 0 ? err : EIO));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_cleanup();
    raise_open_file_limit();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = run_and_report(args);
    if (!standard_output_written() && status == kExitOk) return kExitFailed;
    return status;
}
