// The verdict on a page, and the scan for cut data beside the conversion.
#include "convert/pcx/coded_data_check.h"

#include <system_error>
#include <utility>

#include "convert/jobs/damaged_inputs.h"
#include "convert/pcx/status_text.h"
#include "convert/raster/image.h"
#include "convert/report/error.h"
#include "pcxflt/host.h"

namespace pcxflt::convert {
namespace {

// Adds a plain "s" for every count but 1, zero included: 0 gives "0 pages", 1 gives "1 page". It
// suits only words with a regular plural.
std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// check_pixel_limit's reason, kept as a value.
std::optional<std::string> pixel_refusal(const PageInspection& report, uint64_t maxPixels) {
    try {
        // The limit is enforced by a throw, so a normal return means the size is accepted. Only
        // ToolError becomes a reason; any other exception passes through to the caller.
        check_pixel_limit(report.path.c_str(), report.width(), report.height(), maxPixels);
    } catch (const ToolError& e) {
        return e.detail();
    }
    return std::nullopt;
}

}  // namespace

// The checks run from the outside in and the first that fails gives the reason, so their order
// decides what the user reads. It also protects the later ones: report.header is dereferenced only
// after the header has been found present and valid.
std::optional<std::string> page_refusal(const PageInspection& report, uint64_t maxPixels) {
    if (report.dcx && report.pageCount == 0) return "the DCX directory lists no pages";
    // Pages count from 1, so 0 is refused like a page past the last: asking for page 5 of 3 gives
    // "page 5 out of range: the file has 3 pages".
    if (report.asked == 0 || report.asked > report.pageCount) {
        return "page " + std::to_string(report.asked) + " out of range: the file has " +
               plural(report.pageCount, "page");
    }
    if (report.headerBytes < format::kHeaderSize) {
        // Most likely a file cut short.
        return (report.dcx ? "page " + std::to_string(report.page) : std::string("the file")) +
               " is cut short: " + std::to_string(report.range.end - report.range.start) +
               " bytes, fewer than the 128 of a PCX header";
    }
    if (!report.pcx_header()) {
        return (report.dcx ? "page " + std::to_string(report.page) + ": " : std::string()) +
               status_message(STATUS_NOT_PCX);
    }
    if (!report.probed() && !report.read_as_rgb()) {
        return "page " + std::to_string(report.page) + ": " + status_message(ERR_FILE_FORMAT) +
               "; it has " + std::to_string(report.header->depth()) + " bits per pixel";
    }
    if (auto refused = pixel_refusal(report, maxPixels)) return refused;
    if (report.held_columns() <= 0) {
        return report.page_name() + " holds no pixels: its plane lines are " +
               std::to_string(report.header->BytesPerLine) + " bytes long";
    }
    if (!report.first_row_complete()) {
        return report.page_name() + " holds not one complete row: its data ends in row 1 of " +
               std::to_string(report.height());
    }
    if (report.palette_out_of_reach()) {
        return "the page is too short to hold its 256-colour palette (file cut short?)";
    }
    return std::nullopt;
}

void require_convertible(const PageInspection& report, uint64_t maxPixels) {
    if (auto refused = page_refusal(report, maxPixels)) throw ToolError(report.path, *refused);
}

// Without an extent nothing is reported, not even short plane lines, although those are judged
// without it.
std::vector<DamageWarning> page_warnings(const PageInspection& report) {
    std::vector<DamageWarning> warnings;
    if (!report.extent) return warnings;
    if (auto cut = cut_warning(*report.extent, report.page, report.dcx)) {
        warnings.push_back({std::move(*cut), report.extent->firstShortRow});
    }
    // A page with no held columns at all is left out here because page_refusal already turns it
    // down.
    if (report.missing_columns() > 0 && report.held_columns() > 0) {
        warnings.push_back({report.page_name() + "'s plane lines are too short for its width: " +
                                std::to_string(report.header->BytesPerLine) + " bytes hold " +
                                std::to_string(report.held_columns()) + " of its " +
                                std::to_string(report.width()) +
                                " columns, and the columns from there on are blank (colour 0)",
                            0});
    }
    return warnings;
}

bool first_row_complete(const PageInspection& report) {
    return report.first_row_complete();
}

bool first_row_complete(const std::string& path, uint32_t page) {
    // Scanning as far as the first row is enough for this answer and spares reading the rest of a
    // large page.
    return inspect_page(path, page, ScanDepth::FirstRow).first_row_complete();
}

void warn_of_damage(const PageInspection& report, bool lenient) {
    for (const DamageWarning& warning : page_warnings(report)) {
        warn_damaged(report.path, warning.text, lenient, report.page, warning.row);
    }
}

void check_coded_data(const std::string& path, uint32_t page, bool lenient) {
    warn_of_damage(inspect_page(path, page), lenient);
}

CodedDataCheck::CodedDataCheck(std::string path, uint32_t page, bool onThread)
    : path_(std::move(path)), page_(page) {
    start(onThread);
}

// Members initialise in declaration order, so path_ and page_ are copied out of the report before
// it is moved into report_. With report_ already filled, scan() skips the inspection and only
// finishes it.
CodedDataCheck::CodedDataCheck(PageInspection report, bool onThread)
    : path_(report.path), page_(report.asked), report_(std::move(report)) {
    start(onThread);
}

void CodedDataCheck::start(bool onThread) {
    if (!onThread) return;  // report() scans, after the conversion
    try {
        // The thread works on this object's own members, so it starts from the constructor body,
        // once all of them are initialised, and the destructor has to wait for it.
        thread_ = std::thread([this] { scan(); });
    } catch (const std::system_error&) {
        // No thread to be had: report() scans, after the conversion.
    }
}

CodedDataCheck::~CodedDataCheck() {
    // Reached with the thread still joinable when report() was never called, as when the
    // conversion throws. Destroying a joinable std::thread would end the program; a failure of the
    // scan is dropped here.
    if (thread_.joinable()) thread_.join();
}

void CodedDataCheck::scan() noexcept {
    try {
        if (!report_) report_ = inspect_page(path_, page_, ScanDepth::FirstRow);
        finish_scan(*report_);
    } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it is kept for
        // report() to rethrow on the caller's thread.
        failure_ = std::current_exception();
    }
    // Set after a failure too, so that report() does not scan a second time.
    done_ = true;
}

void CodedDataCheck::report(bool lenient) {
    // The join must come before done_, failure_ and report_ are read: they have no lock, and it is
    // what makes the thread's writes visible here.
    if (thread_.joinable()) thread_.join();
    if (!done_) scan();
    // Comes before report_ is dereferenced, since a failed inspection leaves it empty.
    if (failure_) std::rethrow_exception(failure_);
    warn_of_damage(*report_, lenient);
}

}  // namespace pcxflt::convert
