// The scan for cut data, on the calling thread or beside the conversion.
#include "convert/pcx/coded_data_check.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "convert/jobs/damaged_inputs.h"
#include "convert/pcx/pcx_probe.h"

namespace pcxflt::convert {
namespace {

ScannedPage scan_page(const std::string& path, uint32_t page) {
    const PageDirectory dir = read_page_directory(path);
    ScannedPage out;
    out.dcx = dir.dcx;
    if (dir.pages.empty()) return out;
    out.index = std::min<size_t>(std::max<uint32_t>(page, 1), dir.pages.size()) - 1;
    out.extent = find_coded_extent(path, dir.pages[out.index], dir.fileSize);
    return out;
}

void warn_if_cut(const std::string& path, const ScannedPage& scanned, bool lenient) {
    if (!scanned.extent) return;
    if (const auto warning =
            cut_warning(*scanned.extent, static_cast<uint32_t>(scanned.index + 1), scanned.dcx)) {
        warn_damaged(path, *warning, lenient, static_cast<uint32_t>(scanned.index + 1),
                     scanned.extent->firstShortRow);
    }
}

}  // namespace

void check_coded_data(const std::string& path, uint32_t page, bool lenient) {
    warn_if_cut(path, scan_page(path, page), lenient);
}

CodedDataCheck::CodedDataCheck(std::string path, uint32_t page, bool onThread)
    : path_(std::move(path)), page_(page) {
    if (!onThread) return;  // report() scans, after the conversion
    try {
        thread_ = std::thread([this] { scan(); });
    } catch (const std::system_error&) {
        // No thread to be had: report() scans, after the conversion.
    }
}

CodedDataCheck::~CodedDataCheck() {
    if (thread_.joinable()) thread_.join();
}

void CodedDataCheck::scan() noexcept {
    try {
        scanned_ = scan_page(path_, page_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    done_ = true;
}

void CodedDataCheck::report(bool lenient) {
    if (thread_.joinable()) thread_.join();
    if (!done_) scan();
    if (failure_) std::rethrow_exception(failure_);
    warn_if_cut(path_, scanned_, lenient);
}

}  // namespace pcxflt::convert
