// Saving pixbufs as PCX: into a file in memory through the module, then
// to gdk-pixbuf's FILE or callback.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_parts.h"
#include "pixbuf_pages.h"
#include "scratch_file.h"

namespace pcxflt::desktop {
namespace {

// Leaves *depth and the view's dpi as they were for keys that are not given, so the caller's
// defaults stand. A null `keys` means no options; an unknown key is warned about and skipped.
bool parse_options(gchar** keys, gchar** values, int32_t* depth, PictureView* view,
                   GError** error) {
    for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        const std::string key = keys[i];
        const char* value = values[i];
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // Takes a value only if it has digits and nothing after them: "8" passes, "8x" stops at
        // the x, and "" leaves `end` at the start.
        const bool number = end != value && *end == '\0';
        if (key == "bits") {
            if (!number || (n != 1 && n != 4 && n != 8 && n != 24)) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "PCX bits must be 1, 4, 8 or 24, not '%s'", value);
                return false;
            }
            *depth = static_cast<int32_t>(n);
        } else if (key == "x-dpi" || key == "y-dpi") {
            if (!number || n <= 0 || n > 32767) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "PCX %s must be a number from 1 to 32767, not '%s'", keys[i], value);
                return false;
            }
            (key == "x-dpi" ? view->xDpi : view->yDpi) = static_cast<int32_t>(n);
        } else {
            g_warning("Unrecognized parameter (%s) passed to the PCX saver.", keys[i]);
        }
    }
    return true;
}

// Saves into a file in memory, then hands its bytes to `put`.
template <typename Put>
bool save_with(GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error, Put put) {
    const FilterModule* module = loader_module(error);
    if (module == nullptr) return false;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        set_pixbuf_error(error, fail(Failure::BadOption, "only 8-bit RGB pixbufs can be saved"));
        return false;
    }
    // Filled before the options are parsed, so that an explicit "x-dpi" or "y-dpi" replaces the
    // one the pixbuf carries.
    PictureView view = picture_of(pixbuf);
    int32_t depth = 0;
    if (!parse_options(keys, values, &depth, &view, error)) return false;
    ScratchFile file;
    std::string why;
    if (!file.create(&why)) {
        set_pixbuf_error(error, fail(Failure::Io, why));
        return false;
    }
    const Outcome outcome = save_page(*module, file.name(), view, depth, false);
    // The module wrote through the file's name, which size() does not notice; without the refresh
    // the loop below would see an empty file.
    if (!outcome.ok() || !file.refresh_size()) {
        set_pixbuf_error(error,
                         outcome.ok() ? fail(Failure::Io, "the saved page is lost") : outcome);
        return false;
    }
    // The bytes go out in blocks of 256 KiB: a file of 600 KiB takes three calls of `put`, with
    // 256, 256 and 88 KiB.
    std::vector<uint8_t> block(256 * 1024);
    for (uint64_t at = 0; at < file.size();) {
        const size_t n = file.read_at(at, block.data(), block.size());
        // A read of 0 bytes before the end counts as a failure, as `at` would never advance.
        if (n == 0 || !put(block.data(), n, error)) {
            // `put` may have set its own error, which is kept; the general one is only for a
            // failure that came without a reason.
            if (error != nullptr && *error == nullptr) {
                set_pixbuf_error(error, fail(Failure::Io, "the saved page could not be written"));
            }
            return false;
        }
        at += n;
    }
    return true;
}

}  // namespace

// A short fwrite sets no GError, so save_with supplies the message. The FILE stays open for the
// caller.
gboolean save_file(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
    return save_with(pixbuf, keys, values, error,
                     [file](const uint8_t* bytes, size_t n, GError**) {
                         return std::fwrite(bytes, 1, n, file) == n;
                     })
               ? TRUE
               : FALSE;
}

// The callback gets the GError itself, so its own reason for stopping reaches the caller.
gboolean save_to_callback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                          gchar** keys, gchar** values, GError** error) {
    return save_with(pixbuf, keys, values, error,
                     [saveFunc, userData](const uint8_t* bytes, size_t n, GError** err) {
                         return saveFunc(reinterpret_cast<const gchar*>(bytes), n, err, userData) !=
                                FALSE;
                     })
               ? TRUE
               : FALSE;
}

// Has to name the same keys that parse_options takes.
gboolean save_option_supported(const gchar* key) {
    return std::strcmp(key, "bits") == 0 || std::strcmp(key, "x-dpi") == 0 ||
                   std::strcmp(key, "y-dpi") == 0
               ? TRUE
               : FALSE;
}

}  // namespace pcxflt::desktop
