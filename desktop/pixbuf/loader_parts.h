// The gdk-pixbuf loader's parts: libpixbufloader-pcxflt.so's entry points
// (io_pcxflt.cpp) hand gdk-pixbuf these.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "pcx_pages.h"

namespace pcxflt::desktop {

// The module as this loader finds it, or null with a GError set.
[[nodiscard]] const FilterModule* loader_module(GError** error);

// Incremental loading (pixbuf_incremental.cpp).
gpointer begin_load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                    GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error);
gboolean load_increment(gpointer context, const guchar* buffer, guint size, GError** error);
gboolean stop_load(gpointer context, GError** error);

// Saving (pixbuf_save.cpp).
gboolean save_file(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error);
gboolean save_to_callback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf,
                          gchar** keys, gchar** values, GError** error);
gboolean save_option_supported(const gchar* key);

}  // namespace pcxflt::desktop
