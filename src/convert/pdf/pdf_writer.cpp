// Pages into a PDF document through qpdf. See pdf_writer.h.
#include "convert/pdf/pdf_writer.h"

#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "convert/pdf/flate_image.h"
#include "convert/pdf/spool_file.h"
#include "convert/raster/stored_colours.h"
#include "convert/report/error.h"
#include "convert/tiff/g4_encoder.h"

namespace pcxflt::convert {
namespace {

constexpr double kPointsPerInch = 72.0;
// A page without a resolution is taken at PDF's own unit: a pixel a point.
constexpr int32_t kDefaultDpi = 72;
// Pieces in which the spool goes to qpdf.
constexpr size_t kCopyBytes = 256 * 1024;

using Handle = QPDFObjectHandle;

double points(int32_t pixels, int32_t dpi) {
    return pixels * kPointsPerInch / (dpi > 0 ? dpi : kDefaultDpi);
}

Handle real(double value) {
    return Handle::newReal(value, 4, true);
}

// The colour space of a page's image.
Handle colour_space(const StoredColours& c) {
    switch (c.model) {
        case ColourModel::BlackWhite:
        case ColourModel::Grey: return Handle::newName("/DeviceGray");
        case ColourModel::Rgb: return Handle::newName("/DeviceRGB");
        case ColourModel::Palette: break;
    }
    std::string lookup;
    for (const Rgb& e : c.palette) {
        lookup.push_back(static_cast<char>(e.r));
        lookup.push_back(static_cast<char>(e.g));
        lookup.push_back(static_cast<char>(e.b));
    }
    return Handle::newArray({Handle::newName("/Indexed"), Handle::newName("/DeviceRGB"),
                             Handle::newInteger(static_cast<long long>(c.palette.size()) - 1),
                             Handle::newString(lookup)});
}

}  // namespace

// What identifies a document: checksums of every byte of its pages' coded
// data and of their descriptions, gathered as the pages are spooled.
struct DocumentDigest {
    uLong crc = crc32(0, nullptr, 0);
    uLong adler = adler32(0, nullptr, 0);
    uint64_t bytes = 0;

    void add(const uint8_t* data, size_t size) {
        crc = crc32_z(crc, data, size);
        adler = adler32_z(adler, data, size);
        bytes += size;
    }
    void add_number(int64_t value) {
        uint8_t le[8];
        for (int i = 0; i < 8; ++i)
            le[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        add(le, sizeof le);
    }
    // 16 bytes: the two checksums and the byte count, little-endian.
    [[nodiscard]] std::string id() const {
        std::string out;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(adler >> (8 * i)));
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bytes >> (8 * i)));
        return out;
    }
};

struct PdfWriter::State {
    explicit State(const std::string& name) : spool(name) { pdf.emptyPDF(); }

    void spool_bytes(const uint8_t* data, size_t size) {
        spool.append(data, size);
        digest.add(data, size);
    }

    QPDF pdf;
    SpoolFile spool;
    DocumentDigest digest;
    // The page being written.
    ImageHeader header;
    StoredColours colours;
    std::optional<StoredRows> rows;
    std::optional<G4Encoder> g4;
    std::unique_ptr<FlateImage> flate;
    uint64_t start = 0;  // where the page's data begins in the spool
    int32_t row = 0;
    size_t pages = 0;

    void add_page();
};

PdfWriter::PdfWriter(FILE* file, std::string name, const PngSettings& flate)
    : file_(file), name_(std::move(name)), flate_(flate), state_(std::make_unique<State>(name_)) {}

PdfWriter::~PdfWriter() = default;

void PdfWriter::begin(const ImageHeader& header) {
    State& s = *state_;
    s.header = header;
    s.colours = stored_colours(header);
    s.rows.emplace(header, s.colours);
    s.start = s.spool.size();
    s.row = 0;
    // Every 1-bit page is fax coded: black and white ones as grey with
    // black 0 (the filter's default), others as indices into their palette.
    if (s.colours.bits == 1) {
        s.g4.emplace(header.width, header.height, name_);
        return;
    }
    const FlateSamples samples = s.colours.model == ColourModel::Rgb       ? FlateSamples::Rgb
                                 : s.colours.model == ColourModel::Palette ? FlateSamples::Indices
                                                                           : FlateSamples::Grey;
    try {
        s.flate = std::make_unique<FlateImage>(
            static_cast<uint32_t>(header.width), static_cast<uint32_t>(header.height),
            s.colours.bits, samples, flate_,
            [&s](const uint8_t* data, size_t size) { s.spool_bytes(data, size); });
    } catch (const PngEncodeError& e) {
        throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
    }
}

void PdfWriter::write_row(const uint8_t* row) {
    State& s = *state_;
    const uint8_t* stored = s.rows->from_row(row);
    if (s.g4) {
        s.g4->write_row(stored);
    } else {
        try {
            s.flate->write_row(stored);
        } catch (const PngEncodeError& e) {
            throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
        }
    }
    ++s.row;
}

bool PdfWriter::write_packed_row(const uint8_t* packed) {
    State& s = *state_;
    if (!s.header.indexed()) return false;
    const uint8_t* stored = s.rows->from_packed(packed);
    if (s.g4) {
        s.g4->write_row(stored);
    } else {
        try {
            s.flate->write_row(stored);
        } catch (const PngEncodeError& e) {
            throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
        }
    }
    ++s.row;
    return true;
}

void PdfWriter::finish() {
    State& s = *state_;
    if (s.row != s.header.height) throw ToolError(name_, "internal error: the page ended early");
    if (s.g4) {
        const std::vector<uint8_t> coded = s.g4->finish();
        s.g4.reset();
        s.spool_bytes(coded.data(), coded.size());
    } else {
        try {
            s.flate->finish();
        } catch (const PngEncodeError& e) {
            throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
        }
        s.flate.reset();
    }
    s.rows.reset();
    try {
        s.add_page();
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& e) {
        throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
    }
}

// The page's objects: the image (its data taken from the spool when qpdf
// writes it), a content stream that paints it over the whole page, and the
// page itself.
void PdfWriter::State::add_page() {
    const ImageHeader& h = header;
    for (const int64_t n : {int64_t{h.width}, int64_t{h.height}, int64_t{h.xDpi}, int64_t{h.yDpi},
                            int64_t{colours.bits}, static_cast<int64_t>(colours.model)}) {
        digest.add_number(n);
    }
    for (const Rgb& c : colours.palette) digest.add_number((c.r << 16) | (c.g << 8) | c.b);
    const double width = points(h.width, h.xDpi);
    const double height = points(h.height, h.yDpi);

    Handle image = pdf.newStream();
    Handle dict = image.getDict();
    dict.replaceKey("/Type", Handle::newName("/XObject"));
    dict.replaceKey("/Subtype", Handle::newName("/Image"));
    dict.replaceKey("/Width", Handle::newInteger(h.width));
    dict.replaceKey("/Height", Handle::newInteger(h.height));
    dict.replaceKey("/ColorSpace", colour_space(colours));
    dict.replaceKey("/BitsPerComponent", Handle::newInteger(colours.bits));
    Handle filter;
    Handle parms = Handle::newDictionary();
    if (colours.bits == 1) {
        filter = Handle::newName("/CCITTFaxDecode");
        parms.replaceKey("/K", Handle::newInteger(-1));
        parms.replaceKey("/Columns", Handle::newInteger(h.width));
        parms.replaceKey("/Rows", Handle::newInteger(h.height));
        // Fax coding calls 1 black; for indices, 1 is index 1.
        if (colours.model != ColourModel::BlackWhite) {
            parms.replaceKey("/BlackIs1", Handle::newBool(true));
        }
    } else {
        filter = Handle::newName("/FlateDecode");
        parms.replaceKey("/Predictor", Handle::newInteger(15));
        parms.replaceKey("/Colors", Handle::newInteger(colours.model == ColourModel::Rgb ? 3 : 1));
        parms.replaceKey("/BitsPerComponent", Handle::newInteger(colours.bits));
        parms.replaceKey("/Columns", Handle::newInteger(h.width));
    }
    const uint64_t offset = start;
    const uint64_t size = spool.size() - start;
    const SpoolFile* from = &spool;
    image.replaceStreamData(
        [from, offset, size](Pipeline* out) {
            std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kCopyBytes)));
            for (uint64_t done = 0; done < size;) {
                const auto n = static_cast<size_t>(std::min<uint64_t>(size - done, kCopyBytes));
                from->read(offset + done, buffer.data(), n);
                out->write(buffer.data(), n);
                done += n;
            }
            out->finish();
        },
        filter, parms);

    char paint[128];
    std::snprintf(paint, sizeof paint, "q %s 0 0 %s 0 0 cm /Im0 Do Q\n",
                  real(width).unparse().c_str(), real(height).unparse().c_str());
    Handle content = pdf.newStream(std::string(paint));

    Handle resources = Handle::newDictionary();
    Handle xobjects = Handle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    Handle page = Handle::newDictionary();
    page.replaceKey("/Type", Handle::newName("/Page"));
    page.replaceKey("/MediaBox", Handle::newArray({Handle::newInteger(0), Handle::newInteger(0),
                                                   real(width), real(height)}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", content);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    ++pages;
}

void PdfWriter::end_document() {
    State& s = *state_;
    if (s.pages == 0) throw ToolError(name_, "no pages to write");
    try {
        QPDFWriter writer(s.pdf);
        writer.setOutputFile(name_.c_str(), file_, false);
        // The streams are written as they are: the images are coded
        // already, and the content streams are a few bytes each.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        // The same pages make the same bytes, whoever converts them: the
        // /ID's first word is the document's digest, and qpdf's fixed second
        // word stands beside it. (qpdf's own deterministic /ID would hash
        // the whole file as it is written, a fifth of the time of a large
        // page.)
        s.pdf.getTrailer().replaceKey("/ID", Handle::newArray({Handle::newString(s.digest.id()),
                                                               Handle::newString(s.digest.id())}));
        writer.setStaticID(true);
        writer.write();
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& e) {
        throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
    }
}

}  // namespace pcxflt::convert
