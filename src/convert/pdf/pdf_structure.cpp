// Finding and loading the PDF-structure plugin, once per process.
#include "convert/pdf/pdf_structure.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "convert/qpdf_plugin/qpdf_entry.h"
#include "convert/report/error.h"

#ifndef PCXCONVERT_INSTALL_LIBDIR
#define PCXCONVERT_INSTALL_LIBDIR "lib"
#endif
#ifndef PCXCONVERT_BUILD_QPDF_PLUGIN
#define PCXCONVERT_BUILD_QPDF_PLUGIN ""
#endif

namespace pcxflt::convert {
namespace {

// Finds a shared library at run time, takes a table of functions from it, and forwards each
// PdfStructure call through that table. The search runs on the first construction, and its result,
// good or bad, is shared by every later object. A failed search is kept as text, which each
// constructor throws under its own file name.
constexpr const char* kPluginName = "libpcxconvert-qpdf.so";

// Where this code was loaded from: libpcxconvert.so in <libdir>, or a
// program (pcxtool) in <prefix>/bin, or a build tree.
std::string own_directory() {
    Dl_info info{};
    // dladdr returns 0 when no loaded object holds the address; the empty result then drops both
    // paths built from the directory.
    if (dladdr(reinterpret_cast<void*>(&own_directory), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/usr/lib/libpcxconvert.so" gives "/usr/lib"; a bare file name gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The plugin installs beside the module, in <libdir>/pcxflt/.
std::vector<std::string> plugin_candidates() {
    std::vector<std::string> paths;
    // A path set here replaces the whole list, so a wrong one fails instead of falling back to an
    // installed plugin.
    if (const char* env = std::getenv("PCXCONVERT_QPDF_PLUGIN"); env != nullptr && *env != '\0') {
        paths.emplace_back(env);
        return paths;
    }
    const std::string dir = own_directory();
    if (!dir.empty()) {
        paths.push_back(dir + "/pcxflt/" + kPluginName);
        // For a program in /usr/bin, with "lib" as the library directory, this gives
        // /usr/bin/../lib/pcxflt/libpcxconvert-qpdf.so.
        paths.push_back(dir + "/../" PCXCONVERT_INSTALL_LIBDIR "/pcxflt/" + kPluginName);
    }
    if (*PCXCONVERT_BUILD_QPDF_PLUGIN != '\0') paths.emplace_back(PCXCONVERT_BUILD_QPDF_PLUGIN);
    return paths;
}

struct LoadedPlugin {
    const QpdfEntry* entry = nullptr;
    std::string failure;
};

// Loaded once and kept for the life of the process (never dlclosed: the
// plugin's code may still be on a stack that an exception unwinds).
const LoadedPlugin& loaded_plugin() {
    // The initialiser of a local static runs once even when threads race to it. A failure is kept
    // too: changing the environment variable afterwards starts no new search.
    static const LoadedPlugin kPlugin = [] {
        LoadedPlugin result;
        std::string tried;
        for (const std::string& path : plugin_candidates()) {
            // RTLD_NOW resolves the plugin's functions here, so an unresolved one counts as a
            // failed candidate, not as a crash in a later call.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                // dlerror clears its message when read, so it is called once and the pointer kept.
                const char* why = dlerror();
                tried += "\n  " + path + ": " + (why != nullptr ? why : "cannot be loaded");
                continue;
            }
            using EntryFn = const QpdfEntry* (*)();
            auto* fn = reinterpret_cast<EntryFn>(dlsym(handle, "pcxconvert_qpdf_entry"));
            if (fn == nullptr) {
                tried += "\n  " + path + ": has no pcxconvert_qpdf_entry";
                continue;
            }
            result.entry = fn();
            return result;
        }
        result.failure = std::string("cannot write PDF: the PDF plugin ") + kPluginName +
                         " was not found (set PCXCONVERT_QPDF_PLUGIN). Tried:" + tried;
        return result;
    }();
    return kPlugin;
}

}  // namespace

PdfStructure::PdfStructure(const std::string& file) : entry_(nullptr), document_(nullptr) {
    const LoadedPlugin& plugin = loaded_plugin();
    // Thrown before create(), so there is no document to release; the destructor does not run for
    // a half-built object.
    if (plugin.entry == nullptr) throw ToolError(file, plugin.failure);
    entry_ = plugin.entry;
    document_ = entry_->create();
}

PdfStructure::~PdfStructure() {
    // The document goes back to the plugin that created it, not to delete here.
    if (document_ != nullptr) entry_->destroy(document_);
}

void PdfStructure::add_page(const PdfImagePage& page) {
    entry_->addPage(*document_, page);
}

void PdfStructure::write(FILE* file, const std::string& description, const std::string& id) {
    entry_->write(*document_, file, description, id);
}

}  // namespace pcxflt::convert
