// pcxtool: the command-line host of the PCX filter module.
#include <sys/resource.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "error.h"
#include "signal_cleanup.h"

namespace {

using namespace pcxtool;

bool asks_for_help(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

// --module may come before the command or among its options.
std::string module_path(const std::vector<std::string>& args) {
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (args[i] == "--module" && i + 1 < args.size()) path = args[i + 1];
        if (args[i].starts_with("--module=")) path = args[i].substr(9);
    }
    return path;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("no command given");
    if (asks_for_help(args)) {
        print_help();
        return kExitOk;
    }
    ModuleRef module(module_path(args));
    size_t first = 0;
    // Global options before the command.
    while (first < args.size() && args[first].starts_with("-")) {
        if (args[first] == "--version") {
            print_version(module);
            return kExitOk;
        }
        if (args[first] == "--module") {
            first += 2;
        } else if (args[first].starts_with("--module=")) {
            first += 1;
        } else {
            throw UsageError("unknown option '" + args[first] + "'");
        }
    }
    if (first >= args.size()) throw UsageError("no command given");
    const std::string& command = args[first];
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(first + 1),
                                  args.end());
    if (command == "info") return run_info(module, rest);
    if (command == "convert") return run_convert(module, rest);
    if (command == "pages") return run_pages(module, rest);
    if (command == "help") {
        print_help();
        return kExitOk;
    }
    throw UsageError("unknown command '" + command + "'");
}

// Conversions into one DCX file hold every input open at once.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_cleanup();
    raise_open_file_limit();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pcxtool: %s\nTry 'pcxtool --help' for more information.\n", e.what());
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
