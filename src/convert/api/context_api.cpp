// The context, options, version and buffers of the C API.
#include <cstdlib>
#include <new>
#include <string>

#include "convert/api/call.h"
#include "convert/api/export.h"
#include "convert/files/file_kind.h"
#include "convert/report/error.h"

#ifndef PCXCONVERT_VERSION
// Covers what a C caller needs around a conversion: default options, a context that holds one
// loaded module, and constant strings. pcxconv_open creates the context with new and pcxconv_close
// deletes it, so a context is closed once and not used afterwards. The version below is a fallback
// for builds that define none.
#define PCXCONVERT_VERSION "0.0.0"
#endif

using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

PCXCONV_EXPORT void pcxconv_init_options(PcxConvOptions* options) {
    if (options == nullptr) return;
    *options = PcxConvOptions{};
    // Set after the reset above, which would otherwise wipe it.
    options->size = sizeof(PcxConvOptions);
    options->dither = PCXCONV_DITHER_FLOYD_STEINBERG;
    options->pngLevel = 6;
}

PCXCONV_EXPORT int32_t pcxconv_open(const char* modulePath, const PcxConvOptions* options,
                                    PcxConvContext** context) {
    if (context == nullptr) return PCXCONV_BAD_ARGUMENTS;
    *context = nullptr;
    // The load runs inside run_call, and the caller's pointer is already null by then, so a load
    // that throws leaves null behind.
    return run_call(options, [&](const PcxConvOptions&) {
        *context = new PcxConvContext{Module::load(modulePath != nullptr ? modulePath : "")};
        return 0;
    });
}

PCXCONV_EXPORT void pcxconv_close(PcxConvContext* context) {
    // Deleting null does nothing, so closing a context that failed to open is harmless.
    delete context;
}

PCXCONV_EXPORT const char* pcxconv_module_path(const PcxConvContext* context) {
    return context != nullptr ? context->module.path().c_str() : "";
}

PCXCONV_EXPORT const char* pcxconv_version(void) {
    return PCXCONVERT_VERSION;
}

PCXCONV_EXPORT const char* pcxconv_output_types(void) {
    // Made once from the one table of output types.
    static const std::string kWords = [] {
        std::string list;
        for (const pcxflt::convert::OutputType& type : pcxflt::convert::kOutputTypes) {
            if (!list.empty()) list += ' ';
            list += type.word;
        }
        return list;
    }();
    // The static string lives until the program ends, so the caller keeps the pointer without
    // freeing it.
    return kWords.c_str();
}

PCXCONV_EXPORT void pcxconv_free(void* buffer) {
    std::free(buffer);
}
