/*
 * Finds the filter module's shared library, loads it and hands out its three entry points.
 * filter_module runs load_module once per process and keeps the outcome, success or failure, in a
 * static that later calls read. load_module builds a short list of paths, tries them in order and
 * collects the reason each one failed for the error text.
 */
#include "filter_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace pcxflt::desktop {
namespace {

// The entries may be partly filled after a failed try; only loaded tells whether they can be used.
struct LoadedModule {
    FilterModule entries;
    bool loaded = false;
    std::string failure;
};

// The folder of the shared object (or program) that holds this code.
std::string own_folder() {
    // dladdr maps the address of this very function to the file it was loaded from. An empty
    // result, also given for a path without a slash, makes load_module skip the relative
    // candidate.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &where) == 0 || where.dli_fname == nullptr) {
        return {};
    }
    const std::string path = where.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

template <typename Fn>
Fn entry(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

LoadedModule load_module(const char* fromAdapter, const char* installed) {
    std::vector<std::string> candidates;
    // When set, the variable is the sole candidate: a wrong path there fails instead of falling
    // back to an installed module. An empty value counts as unset.
    if (const char* env = std::getenv("PCXFLT_MODULE"); env != nullptr && *env != '\0') {
        candidates.emplace_back(env);
    } else {
        const std::string folder = own_folder();
        if (!folder.empty() && fromAdapter != nullptr && *fromAdapter != '\0') {
            candidates.push_back(folder + "/" + fromAdapter);
        }
        if (installed != nullptr && *installed != '\0') candidates.emplace_back(installed);
    }
    LoadedModule result;
    std::string tried;
    for (const std::string& path : candidates) {
        // RTLD_NODELETE: decoders may still be inside the module when a
        // toolkit unloads the adapter that loaded it.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
            // dlerror may return null and forgets its message once read, so it is called once,
            // straight after the failed dlopen.
            const char* why = dlerror();
            tried += "\n  " + path + ": " + (why != nullptr ? why : "cannot be loaded");
            continue;
        }
        result.entries.info = entry<int32_t (*)(InfoRequest*)>(handle, "fltInfo");
        result.entries.load = entry<int32_t (*)(LoadRequest*)>(handle, "fltLoad");
        result.entries.save = entry<int32_t (*)(SaveRequest*)>(handle, "fltSave");
        // dlsym gives null for a missing name, so a library with only some of the entry points is
        // passed over for the next candidate.
        if (result.entries.info != nullptr && result.entries.load != nullptr &&
            result.entries.save != nullptr) {
            result.loaded = true;
            return result;
        }
        tried += "\n  " + path + ": not the pcxflt filter module (an entry point is missing)";
    }
    result.failure = "the pcxflt filter module libpcxflt.so was not found (set PCXFLT_MODULE)";
    if (!tried.empty()) result.failure += "; tried:" + tried;
    return result;
}

}  // namespace

const FilterModule* filter_module(const char* fromAdapter, const char* installed,
                                  std::string* error) {
    static std::once_flag once;
    static LoadedModule module;
    // Concurrent first callers wait here until the load has finished. Nothing writes module
    // afterwards, so the reads below need no lock.
    std::call_once(once, [&] { module = load_module(fromAdapter, installed); });
    if (module.loaded) return &module.entries;
    if (error != nullptr) *error = module.failure;
    return nullptr;
}

}  // namespace pcxflt::desktop
