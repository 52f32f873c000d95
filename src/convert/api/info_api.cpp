// pcxconv_info_json and pcxconv_read_alpha.
#include "convert/api/call.h"
#include "convert/api/export.h"
#include "convert/info/file_report.h"
#include "convert/pcx/alpha_plane.h"
#include "convert/report/error.h"

using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

// Reads facts out of a file without converting it: a JSON description, or the alpha plane of one
// page written into the caller's buffer. Both calls check their arguments inside run_call, so a
// mistake there is reported as an error of the call, while a missing place for the JSON is
// answered at once.
PCXCONV_EXPORT int32_t pcxconv_info_json(PcxConvContext* context, const char* path,
                                         const PcxConvOptions* options, char** json) {
    if (json == nullptr) return PCXCONV_BAD_ARGUMENTS;
    *json = nullptr;
    return run_call(options, [&](const PcxConvOptions&) {
        const Module& module = module_of(context);
        const FileReport described = describe_file(module, required(path, "the path"));
        report_problems(described);
        *json = caller_copy(json_document({file_report_json(described)}));
        // The JSON is set in both cases, so a result of 1 still leaves the caller a buffer to read
        // and release.
        return described.ok() ? 0 : 1;
    });
}

PCXCONV_EXPORT int32_t pcxconv_read_alpha(PcxConvContext* context, const char* path,
                                          uint32_t page, uint8_t* out, size_t stride,
                                          const PcxConvOptions* options) {
    return run_call(options, [&](const PcxConvOptions& given) -> int {
        (void)module_of(context);
        const std::string name = required(path, "the path");
        if (out == nullptr) throw UsageError("the buffer for the alpha plane is NULL");
        // The pixel limit comes from the caller's options, as it does for images handed over in
        // memory.
        read_alpha_plane(name, page, out, stride, settings_of(given).maxPixels);
        return 0;
    });
}
