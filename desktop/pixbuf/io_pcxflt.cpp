// The gdk-pixbuf loader for PCX and DCX: libpixbufloader-pcxflt.so. It
// describes and decodes pages through the filter module (loaded with
// dlopen from the install's <libdir>/pcxflt, or $PCXFLT_MODULE) and saves
// pixbufs as PCX through libpcxhost's ready conversion procedures.
//
// Whole-file loads read the caller's open file by its descriptor; an
// incremental load (GdkPixbufLoader) is pixbuf_incremental.cpp's, saving
// pixbuf_save.cpp's.
#include <cstdio>
#include <string>

#include "loader_parts.h"
#include "pixbuf_pages.h"

#ifndef PCXFLT_DESKTOP_MODULE_FROM_ADAPTER
#define PCXFLT_DESKTOP_MODULE_FROM_ADAPTER ""
#endif
#ifndef PCXFLT_DESKTOP_MODULE_INSTALLED
#define PCXFLT_DESKTOP_MODULE_INSTALLED ""
#endif

namespace pcxflt::desktop {

const FilterModule* loader_module(GError** error) {
    std::string why;
    const FilterModule* module =
        filter_module(PCXFLT_DESKTOP_MODULE_FROM_ADAPTER, PCXFLT_DESKTOP_MODULE_INSTALLED, &why);
    if (module == nullptr) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s", why.c_str());
    }
    return module;
}

namespace {

// ---- whole-file load ----

GdkPixbuf* load_file(FILE* file, GError** error) {
    const FilterModule* module = loader_module(error);
    if (module == nullptr) return nullptr;
    // The module opens files by name: the caller's open file has one here.
    const std::string name = "/proc/self/fd/" + std::to_string(fileno(file));
    return load_page_pixbuf(*module, name, 1, error);
}

// ---- what gdk-pixbuf reads of the loader ----

// A PCX header starts 0x0A, version 0 to 5, encoding 0 or 1 (the module
// reads every version it knows, and stored lines as well as runs), then
// bits per plane, never 0. In a mask ' ' is the byte itself, 'z' zero,
// 'n' any byte but zero.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<char*>("\x0a\x05\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x04\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x03\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x02\x01x"), const_cast<char*>("   n"), 100},
    {const_cast<char*>("\x0a\x01\x01x"), const_cast<char*>("   n"), 80},
    {const_cast<char*>("\x0ax\x01x"), const_cast<char*>(" z n"), 100},
    {const_cast<char*>("\x0a\x05xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x04xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x03xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0a\x02xx"), const_cast<char*>("  zn"), 80},
    {const_cast<char*>("\x0axxx"), const_cast<char*>(" zzn"), 80},
    // The DCX magic 0x3ADE68B1, little-endian.
    {const_cast<char*>("\xb1\x68\xde\x3a"), const_cast<char*>("    "), 100},
    {nullptr, nullptr, 0},
};

gchar* kMimeTypes[] = {const_cast<gchar*>("image/x-pcx"),
                       const_cast<gchar*>("image/vnd.zbrush.pcx"),
                       const_cast<gchar*>("image/x-dcx"), nullptr};
gchar* kExtensions[] = {const_cast<gchar*>("pcx"), const_cast<gchar*>("dcx"), nullptr};

}  // namespace
}  // namespace pcxflt::desktop

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    using namespace pcxflt::desktop;
    module->load = load_file;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
    module->save = save_file;
    module->save_to_callback = save_to_callback;
    module->is_save_option_supported = save_option_supported;
}

void fill_info(GdkPixbufFormat* info) {
    using namespace pcxflt::desktop;
    info->name = const_cast<gchar*>("pcx");
    info->signature = kSignature;
    info->description = const_cast<gchar*>("PCX and DCX images (pcxflt)");
    info->mime_types = kMimeTypes;
    info->extensions = kExtensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
