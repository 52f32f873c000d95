// The plugin's table of entry points over ImageDocument.
#include "convert/qpdf_plugin/qpdf_entry.h"

namespace pcxflt::convert {
namespace {

ImageDocument* create() {
    return new ImageDocument();  // NOLINT(cppcoreguidelines-owning-memory): freed by destroy
}
void destroy(ImageDocument* document) {
    delete document;  // NOLINT(cppcoreguidelines-owning-memory)
}
void add_page(ImageDocument& document, const PdfImagePage& page) {
    document.add_page(page);
}
void write(ImageDocument& document, FILE* file, const std::string& description,
           const std::string& id) {
    document.write(file, description, id);
}

constexpr QpdfEntry kEntry{create, destroy, add_page, write};

}  // namespace
}  // namespace pcxflt::convert

extern "C" __attribute__((visibility("default"))) const pcxflt::convert::QpdfEntry*
pcxconvert_qpdf_entry() {
    return &pcxflt::convert::kEntry;
}
