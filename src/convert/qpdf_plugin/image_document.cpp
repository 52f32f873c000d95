// A PDF of image pages through qpdf. See image_document.h.
#include "convert/qpdf_plugin/image_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace pcxflt::convert {
namespace {

using Handle = QPDFObjectHandle;

Handle real(double value) {
    return Handle::newReal(value, 4, true);
}

Handle colour_space(const PdfImagePage& p) {
    switch (p.space) {
        case PdfImagePage::Space::Gray: return Handle::newName("/DeviceGray");
        case PdfImagePage::Space::Rgb: return Handle::newName("/DeviceRGB");
        case PdfImagePage::Space::Indexed: break;
    }
    const auto entries = static_cast<long long>(p.lookup.size() / 3);
    return Handle::newArray({Handle::newName("/Indexed"), Handle::newName("/DeviceRGB"),
                             Handle::newInteger(entries - 1), Handle::newString(p.lookup)});
}

}  // namespace

struct ImageDocument::State {
    QPDF pdf;
};

ImageDocument::ImageDocument() : state_(std::make_unique<State>()) {
    state_->pdf.emptyPDF();
}

ImageDocument::~ImageDocument() = default;

// The page's objects: the image (its bytes read when qpdf writes it), a
// content stream that paints it over the whole page, and the page.
void ImageDocument::add_page(const PdfImagePage& p) {
    QPDF& pdf = state_->pdf;
    Handle image = pdf.newStream();
    Handle dict = image.getDict();
    dict.replaceKey("/Type", Handle::newName("/XObject"));
    dict.replaceKey("/Subtype", Handle::newName("/Image"));
    dict.replaceKey("/Width", Handle::newInteger(p.width));
    dict.replaceKey("/Height", Handle::newInteger(p.height));
    dict.replaceKey("/ColorSpace", colour_space(p));
    dict.replaceKey("/BitsPerComponent", Handle::newInteger(p.bits));
    Handle filter;
    Handle parms = Handle::newDictionary();
    if (p.fax) {
        filter = Handle::newName("/CCITTFaxDecode");
        parms.replaceKey("/K", Handle::newInteger(-1));
        parms.replaceKey("/Columns", Handle::newInteger(p.width));
        parms.replaceKey("/Rows", Handle::newInteger(p.height));
        if (p.blackIs1) parms.replaceKey("/BlackIs1", Handle::newBool(true));
    } else {
        filter = Handle::newName("/FlateDecode");
        parms.replaceKey("/Predictor", Handle::newInteger(15));
        parms.replaceKey("/Colors", Handle::newInteger(p.colours));
        parms.replaceKey("/BitsPerComponent", Handle::newInteger(p.bits));
        parms.replaceKey("/Columns", Handle::newInteger(p.width));
    }
    image.replaceStreamData(
        [send = p.send](Pipeline* out) {
            send([out](const uint8_t* data, size_t size) { out->write(data, size); });
            out->finish();
        },
        filter, parms);

    const std::string paint = "q " + real(p.widthPoints).unparse() + " 0 0 " +
                              real(p.heightPoints).unparse() + " 0 0 cm /Im0 Do Q\n";
    Handle content = pdf.newStream(paint);
    Handle xobjects = Handle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    Handle resources = Handle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    Handle page = Handle::newDictionary();
    page.replaceKey("/Type", Handle::newName("/Page"));
    page.replaceKey("/MediaBox", Handle::newArray({Handle::newInteger(0), Handle::newInteger(0),
                                                   real(p.widthPoints), real(p.heightPoints)}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", content);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

void ImageDocument::write(FILE* file, const std::string& description, const std::string& id) {
    QPDF& pdf = state_->pdf;
    QPDFWriter writer(pdf);
    writer.setOutputFile(description.c_str(), file, false);
    // The streams are written as they are: the images are coded already,
    // and the content streams are a few bytes each.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    // The same pages make the same bytes, whoever converts them: the /ID's
    // first word is the caller's (qpdf keeps the first word of an /ID the
    // document has), and qpdf's fixed second word stands beside it. qpdf's
    // own deterministic /ID would hash the whole file as it is written,
    // a fifth of the time of a large page.
    pdf.getTrailer().replaceKey("/ID",
                                Handle::newArray({Handle::newString(id), Handle::newString(id)}));
    writer.setStaticID(true);
    writer.write();
}

}  // namespace pcxflt::convert
