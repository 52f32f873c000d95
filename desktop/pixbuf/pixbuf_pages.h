// PCX and DCX pages as GdkPixbufs: what the gdk-pixbuf loader and the
// thumbnailer share. Pixbufs are RGB without alpha, 8 bits per sample.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

#include "pcx_pages.h"

namespace pcxflt::desktop {

// The outcome as a GError of GDK_PIXBUF_ERROR: CORRUPT_IMAGE, UNKNOWN_TYPE,
// INSUFFICIENT_MEMORY, BAD_OPTION or FAILED, with the outcome's message.
void set_pixbuf_error(GError** error, const Outcome& outcome);

// A pixbuf for the page (its pixels black until rows arrive), with the
// page's dpi as the "x-dpi" and "y-dpi" options, and for a file of several
// pages "multipage" "yes" and "page-count" N. Null when memory is short.
[[nodiscard]] GdkPixbuf* new_page_pixbuf(const PageInfo& info);

// Writes each decoded row into `pixbuf` (made by new_page_pixbuf for the
// same page) and calls `rowDone(y)` after row y is in place; its false
// ends the load.
[[nodiscard]] Outcome load_into_pixbuf(const FilterModule& module, const std::string& path,
                                       const PageInfo& info, GdkPixbuf* pixbuf,
                                       const std::function<bool(int32_t)>& rowDone);

// Describes and loads the page whole. Null with *error set on failure.
[[nodiscard]] GdkPixbuf* load_page_pixbuf(const FilterModule& module, const std::string& path,
                                          uint32_t page, GError** error);

// The pixbuf as a picture to save (RGB or RGBA), with its dpi options.
[[nodiscard]] PictureView picture_of(GdkPixbuf* pixbuf);

}  // namespace pcxflt::desktop
