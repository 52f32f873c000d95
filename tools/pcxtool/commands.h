// The commands of pcxtool. Each returns the exit status: 0 success, 1 when
// a file failed; usage mistakes are thrown as UsageError (status 2).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "convert/files/file_kind.h"
#include "convert/jobs/settings.h"
#include "convert/pcx/module.h"
#include "convert/report/diagnostics.h"

namespace pcxtool {

// The commands are written over the conversion library's names.
using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The module, loaded when a command first needs it.
class ModuleRef {
  public:
    explicit ModuleRef(std::string path) : path_(std::move(path)) {}
    [[nodiscard]] const Module& get() {
        if (!module_) {
            module_.emplace(Module::load(path_));
            detail("module: " + module_->path());
        }
        return *module_;
    }

  private:
    std::string path_;
    std::optional<Module> module_;
};

// The image options (--page, --depth, --dither, --dpi, --max-pixels).
[[nodiscard]] ConvertSettings settings_from(const ParsedArgs& args);

// Each command gets its arguments parsed against command_option_forms().
int run_info(ModuleRef& module, const ParsedArgs& args);
int run_convert(ModuleRef& module, const ParsedArgs& args);
int run_pages(ModuleRef& module, const ParsedArgs& args);

struct BatchRequest {
    std::vector<std::string> files;
    std::string outdir;
    OutputFormat format;
    unsigned jobs = 1;
    bool inPlace = false;  // an input's output may replace it (--in-place)
};
int run_batch(ModuleRef& module, const BatchRequest& request, const ConvertSettings& settings);

// The overview (--help), and one command's usage and options.
void print_help();
void print_command_help(const std::string& command);
// The version, and the module that --module or the search would load.
void print_version(ModuleRef& module);

}  // namespace pcxtool
