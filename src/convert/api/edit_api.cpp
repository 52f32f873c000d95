// pcxconv_add_page, pcxconv_delete_page and pcxconv_compact: the page edits
// of edit/page_edit.h (those `pcxtool pages` runs), from the caller's
// arguments.
#include "convert/api/call.h"
#include "convert/api/export.h"
#include "convert/api/memory_image.h"
#include "convert/edit/page_edit.h"
#include "convert/jobs/progress.h"
#include "convert/report/error.h"

using namespace pcxflt::convert;  // NOLINT(google-build-using-namespace)

namespace {

// A page number as the command line takes it (1..1023), or the last page.
uint32_t page_number(uint32_t page, const char* what, bool lastAllowed) {
    // The marker has to be tested before the range check, and where it is not allowed it falls
    // through to that check like an ordinary number.
    if (lastAllowed && page == PCXCONV_LAST_PAGE) return kLastPage;
    // The number goes through text so that the command line's parser applies the range and words
    // the error; page 0 is refused because pages count from 1.
    return static_cast<uint32_t>(parse_integer(std::to_string(page), 1, DCX_MAX_PAGES, what));
}

// Runs the edit that `make` sets up from the caller's arguments (inside
// the call, so that its mistakes are reported as every other).
int32_t run_edit(PcxConvContext* context, const char* file, const PcxConvImage* image,
                 const PcxConvOptions* options, const std::function<void(EditRequest&)>& make) {
    return run_call(options, [&](const PcxConvOptions& o) {
        EditRequest request;
        // Runs first, so a wrong page number or a wrong choice of image is reported before the
        // context and the file name are looked at.
        make(request);
        const Module& module = module_of(context);
        const std::string path = required(file, "the file to edit");
        request.settings = settings_of(o);
        if (image != nullptr) {
            // Copied into the request before the edit starts, so an image that fails its checks
            // leaves the file untouched.
            request.memory = import_image(*image, request.settings.maxPixels);
            request.memoryName = image_name(*image);
        }
        ProgressMeter meter(false);
        // The settings hold a plain pointer to a local variable, so the meter must stay in scope
        // until edit_pages returns.
        request.settings.meter = &meter;
        edit_pages(module, path, request);
        return 0;
    });
}

}  // namespace

PCXCONV_EXPORT int32_t pcxconv_add_page(PcxConvContext* context, const char* file, int32_t where,
                                        uint32_t page, const char* imagePath,
                                        const PcxConvImage* image, int32_t compact,
                                        const PcxConvOptions* options) {
    return run_edit(context, file, image, options, [&](EditRequest& request) {
        // C has no bool in this interface: 0 means no and every other value means yes.
        request.compact = compact != 0;
        switch (where) {
            // Appending needs no position, so the page argument is ignored and not even checked.
            case PCXCONV_APPEND: request.action = EditAction::Add; break;
            case PCXCONV_INSERT:
                request.action = EditAction::Insert;
                // An insertion needs a real page number; the last-page marker is not accepted
                // here, unlike for replacing and deleting.
                request.page = page_number(page, "the page number", false);
                break;
            case PCXCONV_REPLACE:
                request.action = EditAction::Replace;
                request.page = page_number(page, "the page number", true);
                break;
            default:
                throw UsageError(
                    "where must be PCXCONV_APPEND, PCXCONV_INSERT or "
                    "PCXCONV_REPLACE, not " +
                    std::to_string(where));
        }
        // The two null tests are equal when both sources are given or both are missing, and either
        // case is an error; exactly one must be non-null.
        if ((imagePath == nullptr) == (image == nullptr)) {
            throw UsageError("a page comes from an image file or an image in memory: give one");
        }
        // An image in memory is not handled here: run_edit imports it after this lambda returns.
        if (imagePath != nullptr) request.image = imagePath;
    });
}

PCXCONV_EXPORT int32_t pcxconv_delete_page(PcxConvContext* context, const char* file, uint32_t page,
                                           int32_t compact, const PcxConvOptions* options) {
    // A deletion brings no picture, so run_edit gets a null image and skips the import.
    return run_edit(context, file, nullptr, options, [&](EditRequest& request) {
        request.action = EditAction::Delete;
        request.compact = compact != 0;
        request.page = page_number(page, "the page to delete", true);
    });
}

PCXCONV_EXPORT int32_t pcxconv_compact(PcxConvContext* context, const char* file,
                                       const PcxConvOptions* options) {
    // No page or image is set, because the action concerns the whole file.
    return run_edit(context, file, nullptr, options,
                    [](EditRequest& request) { request.action = EditAction::Compact; });
}
