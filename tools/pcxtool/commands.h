// The commands of pcxtool. Each returns the exit status: 0 success, 1 when
// a file failed; usage mistakes are thrown as UsageError (status 2).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "file_kind.h"
#include "module.h"
#include "settings.h"

namespace pcxtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The module, loaded when a command first needs it.
class ModuleRef {
  public:
    explicit ModuleRef(std::string path) : path_(std::move(path)) {}
    [[nodiscard]] const Module& get() {
        if (!module_) module_.emplace(Module::load(path_));
        return *module_;
    }

  private:
    std::string path_;
    std::optional<Module> module_;
};

// Options that read and write images: --page, --depth, --dither, --dpi,
// --max-pixels (and --module, taken by main).
[[nodiscard]] std::vector<OptionForm> image_option_forms();
[[nodiscard]] ConvertSettings settings_from(const ParsedArgs& args);

int run_info(ModuleRef& module, const std::vector<std::string>& args);
int run_convert(ModuleRef& module, const std::vector<std::string>& args);
int run_pages(ModuleRef& module, const std::vector<std::string>& args);

struct BatchRequest {
    std::vector<std::string> files;
    std::string outdir;
    OutputFormat format;
    unsigned jobs = 1;
};
int run_batch(ModuleRef& module, const BatchRequest& request, const ConvertSettings& settings);

void print_help();
// The version, and the module that --module or the search would load.
void print_version(ModuleRef& module);

}  // namespace pcxtool
