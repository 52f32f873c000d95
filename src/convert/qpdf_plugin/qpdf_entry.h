// The entry points of the PDF-structure plugin (libpcxconvert-qpdf.so),
// which the conversion library loads with dlopen when it first writes a
// PDF file: qpdf and what it links (a TLS library among them) take a few
// milliseconds to load, which every other conversion would otherwise pay.
// The names are C; the calls are C++ and may throw (std::exception from
// qpdf, or whatever a page's `send` throws), which unwinds through the
// plugin to the caller as through any other C++ code.
#pragma once

#include <cstdio>
#include <string>

#include "convert/qpdf_plugin/image_document.h"

namespace pcxflt::convert {

struct QpdfEntry {
    ImageDocument* (*create)();
    void (*destroy)(ImageDocument* document);
    void (*addPage)(ImageDocument& document, const PdfImagePage& page);
    void (*write)(ImageDocument& document, FILE* file, const std::string& description,
                  const std::string& id);
};

}  // namespace pcxflt::convert

// The plugin's one export: its table of entry points.
extern "C" const pcxflt::convert::QpdfEntry* pcxconvert_qpdf_entry();
