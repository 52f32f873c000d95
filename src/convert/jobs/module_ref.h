// The module a command works with: loaded when the command first needs it
// (so that mistakes in the arguments are reported first), or one that a
// caller of the library loaded already.
#pragma once

#include <optional>
#include <string>

#include "convert/pcx/module.h"
#include "convert/report/diagnostics.h"

namespace pcxflt::convert {

class ModuleRef {
  public:
    // Loads from `path` (empty: the search of Module::load) on first use.
    explicit ModuleRef(std::string path) : path_(std::move(path)) {}
    // Uses `loaded`, which must outlive this.
    explicit ModuleRef(const Module& loaded) : loaded_(&loaded) {}

    [[nodiscard]] const Module& get() {
        if (loaded_ != nullptr) return *loaded_;
        if (!module_) {
            module_.emplace(Module::load(path_));
            detail("module: " + module_->path());
        }
        return *module_;
    }

  private:
    std::string path_;
    const Module* loaded_ = nullptr;
    std::optional<Module> module_;
};

}  // namespace pcxflt::convert
