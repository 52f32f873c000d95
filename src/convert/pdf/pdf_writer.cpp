// Pages coded and spooled for a PDF document. See pdf_writer.h.
#include "convert/pdf/pdf_writer.h"

#include <zlib.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "convert/pdf/flate_image.h"
#include "convert/pdf/spool_file.h"
#include "convert/pdf/pdf_structure.h"
#include "convert/raster/stored_colours.h"
#include "convert/report/error.h"
#include "convert/tiff/g4_encoder.h"

namespace pcxflt::convert {
namespace {

constexpr double kPointsPerInch = 72.0;
// A page without a resolution is taken at PDF's own unit: a pixel a point.
constexpr int32_t kDefaultDpi = 72;

double points(int32_t pixels, int32_t dpi) {
    return pixels * kPointsPerInch / (dpi > 0 ? dpi : kDefaultDpi);
}

// What identifies a document: checksums of its pages' descriptions and of
// their coded data, gathered as the pages are spooled. A Flate stream ends
// with the Adler-32 of everything it holds, so of such a page only that end
// and the length are taken, not every byte again; Group 4 pages are
// small, and taken whole.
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

}  // namespace

struct PdfWriter::State {
    explicit State(const std::string& name) : document(name), spool(name) {}

    void spool_bytes(const uint8_t* data, size_t size) {
        spool.append(data, size);
        for (size_t i = size > 4 ? size - 4 : 0; i < size; ++i) {
            tail = (tail << 8) | data[i];
        }
    }

    PdfStructure document;
    SpoolFile spool;
    DocumentDigest digest;
    // The page being written.
    ImageHeader header;
    StoredColours colours;
    std::optional<StoredRows> rows;
    std::optional<G4Encoder> g4;
    std::unique_ptr<FlateImage> flate;
    uint64_t start = 0;  // where the page's data begins in the spool
    uint32_t tail = 0;   // the last four bytes spooled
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

void PdfWriter::put_row(const uint8_t* stored) {
    State& s = *state_;
    if (s.row >= s.header.height) throw ToolError(name_, "internal error: row past the page end");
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

void PdfWriter::write_row(const uint8_t* row) {
    put_row(state_->rows->from_row(row));
}

bool PdfWriter::write_packed_row(const uint8_t* packed) {
    if (!state_->header.indexed()) return false;
    put_row(state_->rows->from_packed(packed));
    return true;
}

void PdfWriter::finish() {
    State& s = *state_;
    if (s.row != s.header.height) throw ToolError(name_, "internal error: the page ended early");
    if (s.g4) {
        const std::vector<uint8_t> coded = s.g4->finish();
        s.g4.reset();
        s.spool_bytes(coded.data(), coded.size());
        s.digest.add(coded.data(), coded.size());
    } else {
        try {
            s.flate->finish();
        } catch (const PngEncodeError& e) {
            throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
        }
        s.flate.reset();
        s.digest.add_number(s.tail);  // the stream's Adler-32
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

// The page described for the document, its data taken from the spool when
// the document is written.
void PdfWriter::State::add_page() {
    const ImageHeader& h = header;
    for (const int64_t n : {int64_t{h.width}, int64_t{h.height}, int64_t{h.xDpi}, int64_t{h.yDpi},
                            int64_t{colours.bits}, static_cast<int64_t>(colours.model)}) {
        digest.add_number(n);
    }
    for (const Rgb& c : colours.palette) digest.add_number((c.r << 16) | (c.g << 8) | c.b);
    digest.add_number(static_cast<int64_t>(spool.size() - start));

    PdfImagePage page;
    page.width = h.width;
    page.height = h.height;
    page.widthPoints = points(h.width, h.xDpi);
    page.heightPoints = points(h.height, h.yDpi);
    page.bits = colours.bits;
    switch (colours.model) {
        case ColourModel::BlackWhite:
        case ColourModel::Grey: page.space = PdfImagePage::Space::Gray; break;
        case ColourModel::Rgb: page.space = PdfImagePage::Space::Rgb; break;
        case ColourModel::Palette:
            page.space = PdfImagePage::Space::Indexed;
            for (const Rgb& c : colours.palette) {
                page.lookup.push_back(static_cast<char>(c.r));
                page.lookup.push_back(static_cast<char>(c.g));
                page.lookup.push_back(static_cast<char>(c.b));
            }
            break;
    }
    // Every 1-bit page is fax coded: black and white ones as grey with
    // black 0 (the filter's default), others as indices, 1 being index 1.
    page.fax = colours.bits == 1;
    page.blackIs1 = page.fax && colours.model != ColourModel::BlackWhite;
    page.colours = colours.model == ColourModel::Rgb ? 3 : 1;
    const SpoolFile* from = &spool;
    const uint64_t offset = start;
    const uint64_t size = spool.size() - start;
    page.send = [from, offset, size](const PdfImagePage::Piece& out) {
        from->send(offset, size, out);
    };
    document.add_page(page);
    ++pages;
}

void PdfWriter::end_document() {
    State& s = *state_;
    if (s.pages == 0) throw ToolError(name_, "no pages to write");
    try {
        s.document.write(file_, name_, s.digest.id());
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& e) {
        throw ToolError(name_, std::string("cannot write PDF: ") + e.what());
    }
}

}  // namespace pcxflt::convert
