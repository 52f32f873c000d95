// pcxconv_convert, pcxconv_write_images and pcxconv_output_names: the
// conversion request of jobs/convert_request.h (the one `pcxtool convert`
// makes), from the caller's arguments.
#include "convert/api/call.h"
#include "convert/api/export.h"
#include "convert/api/memory_image.h"
#include "convert/jobs/convert_request.h"
#include "convert/report/error.h"

using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

namespace {

// Turns the C arguments of a conversion into a ConvertRequest and runs it inside run_call, where
// mistakes are thrown as UsageError. The options are translated in one place, here, and leave a
// request field unset when the caller gave NULL or 0. Whether outdir is set then decides the shape
// of the call: files may go to a batch or to one OUTPUT, images in memory need an OUTPUT, and
// listing output names needs a batch.
ConvertRequest request_of(const PcxConvOptions& options) {
    ConvertRequest request;
    request.settings = settings_of(options);
    if (options.to != nullptr) request.to = options.to;
    if (options.outdir != nullptr) request.outdir = options.outdir;
    if (options.jobs != 0) request.jobs = std::to_string(options.jobs);
    return request;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    // The last line gets its newline too, so two names give "a\nb\n" and an empty list gives an
    // empty string.
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

}  // namespace

PCXCONV_EXPORT int32_t pcxconv_convert(PcxConvContext* context, const char* const* inputs,
                                       size_t count, const char* output,
                                       const PcxConvOptions* options) {
    return run_call(options, [&](const PcxConvOptions& o) {
        ModuleRef module(module_of(context));
        ConvertRequest request = request_of(o);
        // NULL is accepted with a count of 0, since the loop below then reads nothing.
        if (count > 0 && inputs == nullptr) throw UsageError("the inputs are NULL");
        for (size_t i = 0; i < count; ++i)
            request.inputs.push_back(required(inputs[i], "an input"));
        if (request.outdir) {
            // Refused rather than ignored, because a batch has no place for a single name.
            if (output != nullptr) throw UsageError("a batch (outdir) takes no OUTPUT name");
        } else {
            request.output = required(output, "the OUTPUT");
        }
        return run_convert_request(module, request);
    });
}

PCXCONV_EXPORT int32_t pcxconv_write_images(PcxConvContext* context, const PcxConvImage* images,
                                            size_t count, const char* output,
                                            const PcxConvOptions* options) {
    return run_call(options, [&](const PcxConvOptions& o) {
        ModuleRef module(module_of(context));
        ConvertRequest request = request_of(o);
        if (request.outdir)
            throw UsageError("images in memory are written to an OUTPUT, not a batch");
        if (count > 0 && images == nullptr) throw UsageError("the images are NULL");
        request.output = required(output, "the OUTPUT");
        for (size_t i = 0; i < count; ++i) {
            // The images are checked and copied here, before the request runs, so one bad image
            // stops the call with nothing converted.
            request.opened.push_back(memory_input(
                image_name(images[i]), import_image(images[i], request.settings.maxPixels)));
        }
        return run_convert_request(module, request);
    });
}

PCXCONV_EXPORT int32_t pcxconv_write_image(PcxConvContext* context, const PcxConvImage* image,
                                           const char* output, const PcxConvOptions* options) {
    // A NULL image becomes a count of 0, which keeps the loop in pcxconv_write_images from reading
    // through it.
    return pcxconv_write_images(context, image, image != nullptr ? 1 : 0, output, options);
}

PCXCONV_EXPORT int32_t pcxconv_output_names(PcxConvContext* context, const char* path,
                                            const PcxConvOptions* options, char** names) {
    // Without a place for the result there is nothing to run, so this is answered before run_call.
    if (names == nullptr) return PCXCONV_BAD_ARGUMENTS;
    *names = nullptr;
    return run_call(options, [&](const PcxConvOptions& o) {
        ModuleRef module(module_of(context));
        const ConvertRequest request = request_of(o);
        // Tested before the path, so a call that lacks both is told about the outdir.
        if (!request.outdir) throw UsageError("output names are a batch's: give the outdir");
        *names = caller_copy(
            joined_lines(batch_output_names(module, request, required(path, "the path"))));
        return 0;
    });
}
