// The structure of a PDF file of image pages, made by the PDF-structure
// plugin (libpcxconvert-qpdf.so, over qpdf), which is loaded the first time
// a PDF is written: conversions that write no PDF never load qpdf.
#pragma once

#include <cstdio>
#include <string>

#include "convert/qpdf_plugin/image_document.h"

namespace pcxflt::convert {

struct QpdfEntry;

class PdfStructure {
  public:
    // Loads the plugin if it is not loaded yet; ToolError naming `file`
    // when it cannot be found or loaded.
    explicit PdfStructure(const std::string& file);
    ~PdfStructure();
    PdfStructure(const PdfStructure&) = delete;
    PdfStructure& operator=(const PdfStructure&) = delete;

    // As ImageDocument's: they throw what qpdf and the page's `send` throw.
    void add_page(const PdfImagePage& page);
    void write(FILE* file, const std::string& description, const std::string& id);

  private:
    const QpdfEntry* entry_;
    ImageDocument* document_;
};

}  // namespace pcxflt::convert
