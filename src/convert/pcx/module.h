// The filter module, loaded at run time exactly as any third-party host
// loads it: dlopen, then the entry points by name. The library never links
// the module's code.
#pragma once

#include <string>

#include "pcxflt/filter.h"

namespace pcxflt::convert {

using FltInfoFn = int32_t (*)(InfoRequest*);
using FltLoadFn = int32_t (*)(LoadRequest*);
using FltSaveFn = int32_t (*)(SaveRequest*);
using FltDeletePageFn = int32_t (*)(DeleteRequest*);

class Module {
  public:
    // Loads the module from the first place that has it: `explicitPath`
    // (--module) when not empty, $PCXTOOL_MODULE, the executable's own
    // directory, ../lib/pcxflt and the install library directory next to
    // it, the directory of libpcxconvert.so and its pcxflt/ directory (for
    // programs that call the library), then the build tree. Throws
    // ToolError listing what was tried.
    static Module load(const std::string& explicitPath);

    Module(Module&& other) noexcept;
    Module& operator=(Module&&) = delete;
    Module(const Module&) = delete;
    ~Module();

    [[nodiscard]] const std::string& path() const { return path_; }

    // Each entry point, or a ToolError saying the module lacks it.
    [[nodiscard]] FltInfoFn info() const;
    [[nodiscard]] FltLoadFn load_page() const;
    [[nodiscard]] FltSaveFn save() const;
    [[nodiscard]] FltDeletePageFn delete_page() const;

  private:
    Module(void* handle, std::string path);
    void* handle_ = nullptr;
    std::string path_;
    FltInfoFn info_ = nullptr;
    FltLoadFn load_ = nullptr;
    FltSaveFn save_ = nullptr;
    FltDeletePageFn delete_ = nullptr;
};

}  // namespace pcxflt::convert
