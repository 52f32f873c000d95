// One-page conversions and DCX assembly, shared by convert, batch and pages.
#include "convert/jobs/page_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "convert/files/held_input.h"
#include "convert/files/output_file.h"
#include "convert/jobs/damaged_inputs.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/page_inspection.h"
#include "convert/pcx/pcx_page_reader.h"
#include "convert/png/png_io.h"
#include "convert/pnm/pnm_io.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/pdf/pdf_writer.h"
#include "convert/tiff/tiff_reader.h"
#include "convert/tiff/tiff_writer.h"

namespace pcxflt::convert {
namespace {

// A PNG, image `page` of a PNM or TIFF file, or an image in memory.
std::unique_ptr<RowSource> open_raster(const InputFile& input, uint64_t maxPixels, uint32_t page) {
    if (input.memory) {
        const ImageHeader& h = input.memory->header;
        check_pixel_limit(input.path.c_str(), h.width, h.height, maxPixels);
        return std::make_unique<ImageRowSource>(*input.memory);
    }
    if (input.kind == FileKind::Png) return std::make_unique<PngReader>(input.path, maxPixels);
    if (input.kind == FileKind::Tiff)
        return std::make_unique<TiffReader>(input.path, maxPixels, page);
    return std::make_unique<PnmReader>(input.path, maxPixels, page);
}

// The writer of a file of many pages: PDF to the output's stream, TIFF
// (which libtiff opens itself) to its temporary file.
std::unique_ptr<DocumentSink> open_document(const OutputFormat& format, OutputFile& out,
                                            const std::string& name,
                                            const ConvertSettings& settings) {
    if (format.kind == FileKind::Pdf) {
        return std::make_unique<PdfWriter>(out.stream(), name, settings.png());
    }
    TiffSettings tiff;
    tiff.level = settings.pngLevel;
    return std::make_unique<TiffWriter>(out.temp_path(), name, tiff);
}

std::unique_ptr<RowSink> open_writer(const OutputFormat& format, FILE* file,
                                     const std::string& name, const ConvertSettings& settings) {
    if (format.kind == FileKind::Png)
        return std::make_unique<PngWriter>(file, name, settings.png());
    return std::make_unique<PnmWriter>(file, name, format.pnm, settings.dither,
                                       settings.threads() > 1);
}

// Passes rows on, with the resolution that --dpi asks for, counting them
// on the progress meter.
class OutputAdjust final : public RowSink {
  public:
    OutputAdjust(RowSink& inner, const ConvertSettings& settings, std::string name)
        : inner_(inner), dpi_(settings.dpi), meter_(settings.meter), name_(std::move(name)) {}
    void begin(const ImageHeader& header) override {
        if (meter_ != nullptr) meter_->begin_page(name_, header.height);
        ImageHeader adjusted = header;
        if (dpi_) {
            adjusted.xDpi = dpi_->x;
            adjusted.yDpi = dpi_->y;
        }
        inner_.begin(adjusted);
    }
    void write_row(const uint8_t* row) override {
        inner_.write_row(row);
        count();
    }
    bool write_packed_row(const uint8_t* packed) override {
        if (!inner_.write_packed_row(packed)) return false;
        count();
        return true;
    }
    void finish() override { inner_.finish(); }
    [[nodiscard]] bool keeps_alpha() const override { return inner_.keeps_alpha(); }

  private:
    void count() {
        if (meter_ != nullptr) meter_->row_done();
    }
    RowSink& inner_;
    std::optional<Resolution> dpi_;
    ProgressMeter* meter_;
    std::string name_;
};

void copy_rows(RowSource& source, RowSink& sink) {
    const ImageHeader& header = source.header();
    std::vector<uint8_t> row(header.row_bytes());
    sink.begin(header);
    for (int32_t y = 0; y < header.height; ++y) {
        source.read_row(row.data());
        sink.write_row(row.data());
    }
    sink.finish();
}

// The one inspection of a PCX or DCX page for its conversion (pcx/page_inspection.h).
PageInspection inspect_source(const PageRef& source, ScanDepth depth) {
    if (source.input.pages)
        return inspect_page(source.input.path, *source.input.pages, source.page, depth);
    return inspect_page(source.input.path, source.page, depth);
}

// An input re-encoded over itself is replaced only by a whole page: a
// damaged one keeps the file it came from, unless --lenient.
void refuse_damaged_replacement(const ConvertSettings& settings, const std::string& output,
                                uint64_t warningsBefore) {
    if (!settings.replacesInput || damage_warnings_here() == warningsBefore) return;
    throw ToolError(output,
                    "not replaced: the input is damaged, and only what is left of it would be "
                    "written over it (--lenient replaces it all the same)");
}

void check_single_page(const PageRef& source) {
    if (!source.input.paged() && source.page != 1) {
        throw ToolError(source.input.path, "page " + std::to_string(source.page) +
                                               " out of range: the file has 1 page");
    }
}

// One page's rows into `sink`: a PCX page through the module, after its
// inspection (`report`, made here when the caller has none) has found it
// convertible; what the scan of the rest of its codes finds is told once
// the page is through. Any other page through its reader.
void send_page(const Module& module, const PageRef& source, const PageInspection* report,
               RowSink& sink, const ConvertSettings& settings) {
    check_single_page(source);
    if (!source.input.pcx()) {
        const std::unique_ptr<RowSource> reader =
            open_raster(source.input, settings.maxPixels, source.page);
        copy_rows(*reader, sink);
        return;
    }
    std::optional<PageInspection> own;
    if (report == nullptr) {
        own = inspect_source(source, ScanDepth::FirstRow);
        require_convertible(*own, settings.maxPixels);
        report = &*own;
    }
    CodedDataCheck check(*report, settings.threads() > 1);
    stream_page(module, *report, settings.load(), sink);
    check.report(settings.lenient);
}

// A page ready to save: its plan and whatever the plan reads from. Held by
// pointer because the plan refers to the image or reader inside it.
struct PreparedPage {
    std::unique_ptr<RowSource> reader;
    Image image;
    SavePlan plan;
    PageGeometry geometry;
};

// A regular file (standard input is held as one) or an image in memory can
// be read again from the start; a FIFO or device cannot.
bool readable_twice(const InputFile& input) {
    if (input.memory) return true;
    const std::string& path = input.path;
    struct stat st {};
    return stat(reading_name(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True colour to a palette page without holding the image: the first
// reading counts the colours, a second one is converted as the save asks
// for rows. When the colours do not fit, a page of no set depth streams at
// 24 bits; one that must be reduced is left to the in-memory plan (nullptr).
const ImageHeader* plan_two_readings(PreparedPage& page, const Module& module,
                                     const InputFile& input, uint32_t pageNumber,
                                     const ConvertSettings& settings,
                                     const PageInspection* report = nullptr) {
    const DepthRequest request = settings.depth_request();
    std::optional<ColourCounter> counted = count_colours(*page.reader, request);
    page.reader.reset();
    if (report != nullptr) {
        page.reader = std::make_unique<PcxPageReader>(module, *report, settings.load());
    } else {
        page.reader = open_raster(input, settings.maxPixels, pageNumber);
    }
    if (counted) {
        page.plan = plan_counted(*page.reader, std::move(*counted), request, input.path);
    } else if (!settings.depth && !settings.twoColours) {
        DepthRequest truecolour = request;
        truecolour.depth = kTrueColorDepth;
        page.plan = std::move(*plan_streaming(*page.reader, truecolour, input.path));
        page.plan.reason = "24 bits: more than 256 colours";
    } else {
        return nullptr;
    }
    return &page.reader->header();
}

// A PCX or DCX page saved as it is loaded, when the plan needs no look at
// the pixels first; nullptr leaves the page to be loaded into memory.
const ImageHeader* plan_pcx_stream(PreparedPage& page, const Module& module, const PageRef& source,
                                   const PageInspection& report, const ConvertSettings& settings) {
    try {
        page.reader = std::make_unique<PcxPageReader>(module, report, settings.load());
    } catch (const std::system_error&) {
        return nullptr;  // no thread to load on: the page is held instead
    }
    if (auto plan = plan_streaming(*page.reader, settings.depth_request(), source.input.path)) {
        page.plan = std::move(*plan);
        return &page.reader->header();
    }
    if (!page.reader->header().indexed()) {
        if (const ImageHeader* h =
                plan_two_readings(page, module, source.input, source.page, settings, &report)) {
            return h;
        }
    }
    page.reader.reset();
    return nullptr;
}

std::unique_ptr<PreparedPage> prepare_page(const Module& module, const PageRef& source,
                                           const ConvertSettings& settings, bool mayStream) {
    check_single_page(source);
    auto page = std::make_unique<PreparedPage>();
    const std::string& path = source.input.path;
    const ImageHeader* header = nullptr;
    if (source.input.pcx()) {
        const PageInspection report = inspect_source(source, ScanDepth::WholePage);
        require_convertible(report, settings.maxPixels);
        warn_of_damage(report, settings.lenient);
        if (mayStream) header = plan_pcx_stream(*page, module, source, report, settings);
        if (header == nullptr) page->image = load_page(module, report, settings.load());
    } else {
        page->reader = open_raster(source.input, settings.maxPixels, source.page);
        // A page too large for PCX is refused before any row is read; the
        // depth is settled later, so the widest that any depth allows.
        check_pcx_size(path, page->reader->header().width, page->reader->header().height, 1);
        if (mayStream) {
            if (auto plan = plan_streaming(*page->reader, settings.depth_request(), path)) {
                page->plan = std::move(*plan);
                header = &page->reader->header();
            } else if (!page->reader->header().indexed() && readable_twice(source.input)) {
                header = plan_two_readings(*page, module, source.input, source.page, settings);
            }
        }
        if (header == nullptr) {
            page->image = read_all(*page->reader, path.c_str());
            page->reader.reset();
        }
    }
    if (header == nullptr) {
        page->plan =
            plan_in_memory(page->image, settings.depth_request(), settings.threads(), path);
        header = &page->image.header;
    }
    page->geometry.width = header->width;
    page->geometry.height = header->height;
    page->geometry.xDpi = settings.dpi ? settings.dpi->x : header->xDpi;
    page->geometry.yDpi = settings.dpi ? settings.dpi->y : header->yDpi;
    return page;
}

}  // namespace

InputFile open_input(const std::string& path) {
    std::shared_ptr<const HeldInput> held = hold_input(path);
    const FileKind kind = sniff_file(path);
    if (kind == FileKind::Pdf) throw ToolError(path, "a PDF file: PDF is written, not read");
    if (kind == FileKind::Unknown) throw ToolError(path, kUnknownKindText);
    InputFile input{path, kind, std::move(held), nullptr, nullptr};
    if (input.pcx()) {
        input.pages = std::make_shared<const PageDirectory>(read_page_directory(path));
    }
    return input;
}

InputFile memory_input(std::string name, std::shared_ptr<const Image> image) {
    InputFile input;
    input.path = std::move(name);
    input.memory = std::move(image);
    return input;
}

uint32_t page_count(const Module&, const InputFile& input) {
    if (input.kind == FileKind::Pnm) return PnmReader::count_images(input.path);
    if (input.kind == FileKind::Tiff) return TiffReader::count_pages(input.path);
    if (!input.pcx()) return 1;
    // What the directory lists, each page to get its own verdict.
    if (input.pages) return static_cast<uint32_t>(input.pages->pages.size());
    return static_cast<uint32_t>(read_page_directory(input.path).pages.size());
}

void convert_to_file(const Module& module, const PageRef& source, const OutputFormat& format,
                     const std::string& output, const ConvertSettings& settings) {
    const uint64_t warningsBefore = damage_warnings_here();
    if (format.kind == FileKind::Pcx || format.kind == FileKind::Dcx) {
        const std::unique_ptr<PreparedPage> page = prepare_page(module, source, settings, true);
        OutputFile out(output, settings.noClobber);
        const SaveTarget target{
            format.kind == FileKind::Dcx ? Placement::Append : Placement::NewFile, 1};
        save_page(module, out.temp_path(), output, page->geometry, page->plan, target,
                  settings.meter);
        refuse_damaged_replacement(settings, output, warningsBefore);
        out.commit();
        output_written(output);
        return;
    }
    if (holds_pages(format)) {
        write_pages(module, {source}, format, output, settings);
        return;
    }
    check_single_page(source);
    // A PCX page is refused before its output is made; what the scan of
    // the rest of its codes finds is told once the page is converted.
    std::optional<PageInspection> report;
    if (source.input.pcx()) {
        report = inspect_source(source, ScanDepth::FirstRow);
        require_convertible(*report, settings.maxPixels);
    }
    OutputFile out(output, settings.noClobber);
    const std::unique_ptr<RowSink> writer = open_writer(format, out.stream(), output, settings);
    OutputAdjust sink(*writer, settings, output);
    send_page(module, source, report ? &*report : nullptr, sink, settings);
    refuse_damaged_replacement(settings, output, warningsBefore);
    out.commit();
    output_written(output);
}

void write_dcx(const Module& module, const std::vector<PageRef>& pages, const std::string& output,
               const ConvertSettings& settings) {
    if (pages.empty()) throw ToolError(output, "no pages to write");
    if (pages.size() > DCX_MAX_PAGES) {
        throw ToolError(output, "a DCX file holds at most " + std::to_string(DCX_MAX_PAGES) +
                                    " pages, not " + std::to_string(pages.size()));
    }
    const uint64_t warningsBefore = damage_warnings_here();
    OutputFile out(output, settings.noClobber);
    for (const PageRef& source : pages) {
        const std::unique_ptr<PreparedPage> page = prepare_page(module, source, settings, true);
        save_page(module, out.temp_path(), output, page->geometry, page->plan,
                  SaveTarget{Placement::Append, 0}, settings.meter);
    }
    refuse_damaged_replacement(settings, output, warningsBefore);
    out.commit();
    output_written(output);
}

void write_pages(const Module& module, const std::vector<PageRef>& pages,
                 const OutputFormat& format, const std::string& output,
                 const ConvertSettings& settings) {
    if (format.kind == FileKind::Dcx) {
        write_dcx(module, pages, output, settings);
        return;
    }
    if (!holds_pages(format)) throw ToolError(output, "internal error: a file of one page");
    if (pages.empty()) throw ToolError(output, "no pages to write");
    const uint64_t warningsBefore = damage_warnings_here();
    OutputFile out(output, settings.noClobber);
    const std::unique_ptr<DocumentSink> writer = open_document(format, out, output, settings);
    for (const PageRef& source : pages) {
        OutputAdjust sink(*writer, settings, output);
        send_page(module, source, nullptr, sink, settings);
    }
    writer->end_document();
    refuse_damaged_replacement(settings, output, warningsBefore);
    out.commit();
    output_written(output);
}

void place_page(const Module& module, const PageRef& source, const std::string& path,
                const std::string& displayName, const SaveTarget& target,
                const ConvertSettings& settings) {
    const std::unique_ptr<PreparedPage> page = prepare_page(module, source, settings, false);
    save_page(module, path, displayName, page->geometry, page->plan, target, settings.meter);
}

}  // namespace pcxflt::convert
