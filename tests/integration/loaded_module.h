// The real filter module, loaded with dlopen exactly as a host loads it.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "pcxflt/filter.h"

namespace pcxflt::test {

class LoadedModule {
  public:
    explicit LoadedModule(const std::string& path = PCXFLT_MODULE_PATH)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        info = resolve<decltype(&fltInfo)>("fltInfo");
        load = resolve<decltype(&fltLoad)>("fltLoad");
        save = resolve<decltype(&fltSave)>("fltSave");
        deletePage = resolve<decltype(&fltDeletePage)>("fltDeletePage");
    }
    ~LoadedModule() { dlclose(handle_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Entry points; null when the module does not export them.
    decltype(&fltInfo) info = nullptr;
    decltype(&fltLoad) load = nullptr;
    decltype(&fltSave) save = nullptr;
    decltype(&fltDeletePage) deletePage = nullptr;

  private:
    template <typename F>
    F resolve(const char* name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void* handle_;
};

}  // namespace pcxflt::test
