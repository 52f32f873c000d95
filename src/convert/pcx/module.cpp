// Finding and loading libpcxflt.so, and resolving its entry points.
#include "convert/pcx/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "convert/report/error.h"

#ifndef PCXTOOL_BUILD_MODULE_PATH
#define PCXTOOL_BUILD_MODULE_PATH ""
#endif
#ifndef PCXTOOL_INSTALL_LIBDIR
#define PCXTOOL_INSTALL_LIBDIR "lib"
#endif

namespace pcxflt::convert {
namespace {

constexpr const char* kModuleName = "libpcxflt.so";

std::string executable_dir() {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// The directory of the binary this code is part of: pcxtool itself, or
// libpcxconvert.so for the programs that call the library.
std::string own_dir() {
    static const char kMarker = 0;
    Dl_info info{};
    if (dladdr(&kMarker, &info) == 0 || info.dli_fname == nullptr) return {};
    std::vector<char> resolved(4096);
    if (realpath(info.dli_fname, resolved.data()) == nullptr) return {};
    std::string path(resolved.data());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

struct Candidate {
    std::string path;
    bool searched;  // a place looked in, which need not hold the module
};

std::vector<Candidate> candidate_paths(const std::string& explicitPath) {
    if (!explicitPath.empty()) return {{explicitPath, false}};
    if (const char* env = std::getenv("PCXTOOL_MODULE"); env != nullptr && *env != '\0') {
        return {{env, false}};
    }
    std::vector<Candidate> paths;
    const std::string dir = executable_dir();
    if (!dir.empty()) {
        paths.push_back({dir + "/" + kModuleName, true});
        paths.push_back({dir + "/../lib/pcxflt/" + kModuleName, true});
        paths.push_back({dir + "/../" PCXTOOL_INSTALL_LIBDIR "/" + kModuleName, true});
    }
    // Beside the library, and in the pcxflt/ directory of the library
    // directory it is installed in.
    const std::string own = own_dir();
    if (!own.empty() && own != dir) {
        paths.push_back({own + "/" + kModuleName, true});
        paths.push_back({own + "/pcxflt/" + kModuleName, true});
    }
    // The build tree: where the module target is built, for programs run
    // straight from the build directory (pcxtool, the tests).
    if (*PCXTOOL_BUILD_MODULE_PATH != '\0') paths.push_back({PCXTOOL_BUILD_MODULE_PATH, true});
    return paths;
}

template <typename Fn>
Fn resolve(void* handle, const char* name) {
    // POSIX guarantees that a data pointer from dlsym converts to a
    // function pointer.
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

Module Module::load(const std::string& explicitPath) {
    std::string tried;
    for (const Candidate& candidate : candidate_paths(explicitPath)) {
        const std::string& path = candidate.path;
        // An explicit or environment path must load; a searched place may
        // simply not hold the module.
        if (candidate.searched && access(path.c_str(), F_OK) != 0) {
            tried += "\n  " + path + ": not there";
            continue;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) return Module(handle, path);
        const char* why = dlerror();
        tried += "\n  " + path + ": " + (why != nullptr ? why : "cannot load");
    }
    throw ToolError("cannot load the PCX filter module " + std::string(kModuleName) +
                    "; use --module PATH or set PCXTOOL_MODULE. Tried:" + tried);
}

Module::Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {
    info_ = resolve<FltInfoFn>(handle_, "fltInfo");
    load_ = resolve<FltLoadFn>(handle_, "fltLoad");
    save_ = resolve<FltSaveFn>(handle_, "fltSave");
    delete_ = resolve<FltDeletePageFn>(handle_, "fltDeletePage");
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      info_(other.info_),
      load_(other.load_),
      save_(other.save_),
      delete_(other.delete_) {}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

namespace {
template <typename Fn>
Fn require(Fn fn, const std::string& path, const char* name) {
    if (fn == nullptr) throw ToolError(path, std::string("the module has no entry point ") + name);
    return fn;
}
}  // namespace

FltInfoFn Module::info() const {
    return require(info_, path_, "fltInfo");
}
FltLoadFn Module::load_page() const {
    return require(load_, path_, "fltLoad");
}
FltSaveFn Module::save() const {
    return require(save_, path_, "fltSave");
}
FltDeletePageFn Module::delete_page() const {
    return require(delete_, path_, "fltDeletePage");
}

}  // namespace pcxflt::convert
