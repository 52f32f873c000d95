// pcxflt-thumbnailer -s SIZE INPUT OUTPUT: page 1 of a PCX or DCX file as
// a PNG whose larger side is SIZE pixels (smaller pages keep their size),
// for file managers' thumbnails (share/thumbnailers/pcxflt.thumbnailer).
// Scaled down with gdk-pixbuf's bilinear filter, which for reduction
// averages every source pixel a target pixel covers. The PNG is written
// beside OUTPUT and renamed onto it once complete.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pixbuf_pages.h"

#ifndef PCXFLT_DESKTOP_MODULE_FROM_ADAPTER
#define PCXFLT_DESKTOP_MODULE_FROM_ADAPTER ""
#endif
#ifndef PCXFLT_DESKTOP_MODULE_INSTALLED
#define PCXFLT_DESKTOP_MODULE_INSTALLED ""
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr long kMaxSize = 4096;  // thumbnails are small; this is already generous

int usage() {
    std::fprintf(stderr, "usage: pcxflt-thumbnailer -s SIZE INPUT OUTPUT\n");
    return kExitUsage;
}

bool same_file(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-s") != 0) return usage();
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || size < 1 || size > kMaxSize) return usage();
    const char* input = argv[3];
    const char* output = argv[4];
    if (same_file(input, output)) {
        std::fprintf(stderr, "pcxflt-thumbnailer: %s: the output would replace the input\n",
                     output);
        return kExitUsage;
    }

    std::string why;
    const pcxflt::desktop::FilterModule* module = pcxflt::desktop::filter_module(
        PCXFLT_DESKTOP_MODULE_FROM_ADAPTER, PCXFLT_DESKTOP_MODULE_INSTALLED, &why);
    if (module == nullptr) {
        std::fprintf(stderr, "pcxflt-thumbnailer: %s\n", why.c_str());
        return kExitFailed;
    }
    GError* error = nullptr;
    GdkPixbuf* page = pcxflt::desktop::load_page_pixbuf(*module, input, 1, &error);
    if (page == nullptr) {
        std::fprintf(stderr, "pcxflt-thumbnailer: %s: %s\n", input, error->message);
        g_error_free(error);
        return kExitFailed;
    }
    const int width = gdk_pixbuf_get_width(page);
    const int height = gdk_pixbuf_get_height(page);
    GdkPixbuf* thumbnail = page;
    if (width > size || height > size) {
        // The larger side becomes `size`; the other keeps the proportions,
        // at least one pixel.
        const double scale = static_cast<double>(size) / (width > height ? width : height);
        const int w = width > height ? static_cast<int>(size)
                                     : std::max(1, static_cast<int>(width * scale + 0.5));
        const int h = width > height ? std::max(1, static_cast<int>(height * scale + 0.5))
                                     : static_cast<int>(size);
        thumbnail = gdk_pixbuf_scale_simple(page, w, h, GDK_INTERP_BILINEAR);
        g_object_unref(page);
        if (thumbnail == nullptr) {
            std::fprintf(stderr, "pcxflt-thumbnailer: %s: out of memory\n", input);
            return kExitFailed;
        }
    }
    // The original size, as the thumbnail specification names it.
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    gchar* png = nullptr;
    gsize pngSize = 0;
    const gboolean encoded = gdk_pixbuf_save_to_buffer(
        thumbnail, &png, &pngSize, "png", &error, "tEXt::Thumb::Image::Width", w.c_str(),
        "tEXt::Thumb::Image::Height", h.c_str(), nullptr);
    g_object_unref(thumbnail);
    if (!encoded || !g_file_set_contents(output, png, static_cast<gssize>(pngSize), &error)) {
        std::fprintf(stderr, "pcxflt-thumbnailer: %s: %s\n", output, error->message);
        g_error_free(error);
        g_free(png);
        return kExitFailed;
    }
    g_free(png);
    return 0;
}
