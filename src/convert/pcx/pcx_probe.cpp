// Probing pages through fltInfo, and the facts of a loadable page from the
// library's inspection.
#include "convert/pcx/pcx_probe.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "convert/files/held_input.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/page_inspection.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Gathers a page's facts by two routes. One opens the file and asks the module's fltInfo, handing
// back its status unjudged; the other fills the same FileInfo from an inspection and throws when
// the page cannot be converted. The save's callback takes the fltInfo route through the entry
// point kept here, which save_page stores before it calls fltSave.
std::atomic<FltInfoFn> g_infoEntry{nullptr};

// Opens read-only through the host library, as the module's callers do.
class HostFile {
  public:
    explicit HostFile(const std::string& path)
        : handle_(HostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ)) {}
    ~HostFile() {
        if (handle_ >= 0) HostClose(handle_);
    }
    // A copy would close the same handle a second time.
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    [[nodiscard]] int32_t handle() const { return handle_; }

  private:
    int32_t handle_;
};

}  // namespace

PageProbe probe_page(const Module& module, const std::string& path, uint32_t page) {
    const FltInfoFn info = module.info();
    const HostFile file(reading_name(path));
    // Reports the errno of the open, so no call that may change it belongs in between.
    if (file.handle() < 0) throw ToolError(path, std::strerror(errno));
    PageProbe probe;
    InfoOptions options{};
    options.Flags = INFO_COUNT_PAGES;
    InfoRequest request{};
    request.hFile = file.handle();
    request.pFileInfo = &probe.info;
    request.nPage = page;
    request.pOptions = &options;
    // A refusal by fltInfo does not throw: callers check status before they rely on info.
    probe.status = info(&request);
    return probe;
}

FileInfo require_page(const PageInspection& report, uint64_t maxPixels) {
    // Must come first: it throws for a page without a header, which the next line dereferences.
    require_convertible(report, maxPixels);
    const format::PcxHeader& h = *report.header;
    FileInfo info{};
    info.Format = FILE_PCX;
    info.Width = h.width();
    info.Height = h.height();
    // The depth of the loaded bitmap, not of the file: four 8-bit planes give 24 here, not 32.
    info.BitsPerPixel = report.bitmap_depth();
    info.XResolution = h.HDpi;
    info.YResolution = h.VDpi;
    info.PageNumber = static_cast<int32_t>(report.page);
    info.TotalPages = static_cast<int32_t>(report.pageCount);
    return info;
}

FileInfo require_page(const Module&, const std::string& path, uint32_t page, uint64_t maxPixels) {
    return require_page(inspect_page(path, page, ScanDepth::FirstRow), maxPixels);
}

void set_info_entry(FltInfoFn entry) {
    g_infoEntry.store(entry);
}

int32_t info_proc(const char* fileName, FileInfo* info, int32_t, int32_t) noexcept {
    return HostProbeFile(g_infoEntry.load(), fileName, info);
}

}  // namespace pcxflt::convert
