// The commands of pcxtool. Each returns the exit status: 0 success, 1 when
// a file failed; usage mistakes are thrown as UsageError (status 2).
#pragma once

#include <string>

#include "cli.h"
#include "convert/report/diagnostics.h"
#include "convert/files/file_kind.h"
#include "convert/jobs/module_ref.h"
#include "convert/jobs/option_values.h"
#include "convert/jobs/settings.h"
#include "convert/pcx/module.h"

namespace pcxtool {

// The commands are written over the conversion library's names.
using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Each command gets its arguments parsed against command_option_forms().
int run_info(ModuleRef& module, const ParsedArgs& args);
int run_convert(ModuleRef& module, const ParsedArgs& args);
int run_pages(ModuleRef& module, const ParsedArgs& args);

// The overview (--help), and one command's usage and options.
void print_help();
void print_command_help(const std::string& command);
// The version, and the module that --module or the search would load.
void print_version(ModuleRef& module);

}  // namespace pcxtool
