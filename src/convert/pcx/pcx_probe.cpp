// Probing pages through fltInfo, and reading the DCX directory for page
// byte ranges (which fltInfo does not report).
#include "convert/pcx/pcx_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/report/error.h"
#include "convert/files/held_input.h"
#include "convert/raster/image.h"
#include "convert/pcx/status_text.h"

namespace pcxflt::convert {
namespace {

// The directory block: the magic and 1024 entry words. Entry 1024 never
// lists a page; at most 1023 pages are listed.
constexpr size_t kDirectoryBlock = DCX_BLOCK_SIZE;
constexpr size_t kMaxListed = DCX_MAX_PAGES;
constexpr uint32_t kPcxHeaderSize = 128;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::atomic<FltInfoFn> g_infoEntry{nullptr};

// Opens read-only through the host library, as the module's callers do.
class HostFile {
  public:
    explicit HostFile(const std::string& path)
        : handle_(HostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ)) {}
    ~HostFile() {
        if (handle_ >= 0) HostClose(handle_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    [[nodiscard]] int32_t handle() const { return handle_; }

  private:
    int32_t handle_;
};

}  // namespace

PageDirectory read_page_directory(const std::string& path) {
    FILE* file = std::fopen(reading_name(path).c_str(), "rb");
    if (file == nullptr) throw ToolError(path, std::strerror(errno));
    std::array<uint8_t, kDirectoryBlock> block{};
    const size_t got = std::fread(block.data(), 1, block.size(), file);
    struct stat st {};
    const int statResult = fstat(fileno(file), &st);
    std::fclose(file);
    if (statResult != 0) throw ToolError(path, std::strerror(errno));
    (void)got;  // a short file reads as zeros, like the module's reader

    PageDirectory dir;
    dir.fileSize = static_cast<uint64_t>(st.st_size);
    const auto size32 = static_cast<uint32_t>(std::min<uint64_t>(dir.fileSize, UINT32_MAX));
    dir.dcx = le32(block.data()) == DCX_MAGIC;
    if (!dir.dcx) {
        dir.pages.push_back(PageRange{0, size32});
        return dir;
    }
    std::vector<uint32_t> offsets;
    for (size_t i = 1; i <= kMaxListed; ++i) {
        const uint32_t entry = le32(block.data() + 4 * i);
        if (entry == 0) break;
        offsets.push_back(entry);
    }
    for (const uint32_t start : offsets) {
        uint32_t end = size32;
        for (const uint32_t other : offsets) {
            if (other > start && other < end) end = other;
        }
        dir.pages.push_back(PageRange{start, std::max(start, end)});
    }
    return dir;
}

PageProbe probe_page(const Module& module, const std::string& path, uint32_t page) {
    const FltInfoFn info = module.info();
    const HostFile file(reading_name(path));
    if (file.handle() < 0) throw ToolError(path, std::strerror(errno));
    PageProbe probe;
    InfoOptions options{};
    options.Flags = INFO_COUNT_PAGES;
    InfoRequest request{};
    request.hFile = file.handle();
    request.pFileInfo = &probe.info;
    request.nPage = page;
    request.pOptions = &options;
    probe.status = info(&request);
    return probe;
}

FileInfo require_page(const Module& module, const std::string& path, uint32_t page,
                      uint64_t maxPixels) {
    const PageProbe probe = probe_page(module, path, page);
    const FileInfo& info = probe.info;
    if (probe.status == STATUS_NOT_PCX) {
        const PageDirectory dir = read_page_directory(path);
        // An empty directory leaves no page to find a header at.
        if (dir.dcx && dir.pages.empty()) {
            throw ToolError(path, "the DCX directory lists no pages");
        }
        // A page shorter than its header: most likely a file cut short.
        const size_t index = std::min<size_t>(page == 0 ? 0 : page - 1, dir.pages.size() - 1);
        const PageRange& range = dir.pages[index];
        if (range.end - range.start < kPcxHeaderSize) {
            throw ToolError(path, (dir.dcx ? "page " + std::to_string(index + 1) : "the file") +
                                      " is cut short: " + std::to_string(range.end - range.start) +
                                      " bytes, fewer than the 128 of a PCX header");
        }
        throw ToolError(path, status_message(STATUS_NOT_PCX));
    }
    if (probe.status == ERR_FILE_FORMAT) {
        throw ToolError(path, "page " + std::to_string(page) + ": " +
                                  status_message(ERR_FILE_FORMAT) + "; it has " +
                                  std::to_string(info.BitsPerPixel) + " bits per pixel");
    }
    if (probe.status != STATUS_OK) throw ToolError(path, status_message(probe.status));
    if (page > static_cast<uint32_t>(std::max(info.TotalPages, 0)) || page == 0) {
        throw ToolError(path, "page " + std::to_string(page) + " out of range: the file has " +
                                  std::to_string(info.TotalPages) +
                                  (info.TotalPages == 1 ? " page" : " pages"));
    }
    check_pixel_limit(path.c_str(), info.Width, info.Height, maxPixels);
    return info;
}

void set_info_entry(FltInfoFn entry) {
    g_infoEntry.store(entry);
}

int32_t info_proc(const char* fileName, FileInfo* info, int32_t, int32_t) noexcept {
    return HostProbeFile(g_infoEntry.load(), fileName, info);
}

}  // namespace pcxflt::convert
