/*
 * Describes a page and streams its decoded rows to a sink, with the filter module doing the
 * decoding. A caller runs describe_page first and passes the resulting PageInfo to load_page,
 * which sizes its buffers from it and expects exactly that many rows. During the load the module
 * calls take_row for each row; a LoadContext on load_page's stack carries the sink, the row
 * counter and any failure text between the two. Failures come back as an Outcome, with module
 * statuses turned into text by status_message.
 */
#include "pcx_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcxflt/layout.h"
#include "scratch_file.h"

namespace pcxflt::desktop {
namespace {

// What the row callback returns to stop the load: no status of the module.
constexpr int32_t kSinkStopped = 0x53544F50;

// The DCX directory: the magic, then up to 1023 page offsets ended by 0.
constexpr uint32_t kDirectoryBytes = DCX_BLOCK_SIZE;
// Header fields this glue reads itself (see describe_rgb_page).
constexpr size_t kHeaderBytes = 128;
constexpr size_t kBitsPerPlaneAt = 3;
constexpr size_t kDpiAt = 12;
constexpr size_t kPlanesAt = 65;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int32_t le16s(const uint8_t* p) {
    // The narrowing to 16 bits and then to a signed type brings out the sign: bytes FF FF give -1,
    // not 65535.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace

// The texts are worded for reading a page. save_page handles ERR_FILE_SEEK itself before it comes
// here, because in a save that status needs another explanation.
std::string status_message(int32_t status) {
    switch (status) {
        case ERR_NO_MEMORY: return "out of memory";
        case ERR_FILE_SEEK: return "the page is too short to hold its 256-colour palette";
        case ERR_FILE_WRITE: return "the file could not be written";
        case ERR_FILE_READ: return "the file could not be read";
        case ERR_FILE_FORMAT: return "the page's header is not valid";
        case ERR_FILE_OPEN: return "the file could not be opened";
        case ERR_FILE_CREATE: return "the file could not be created";
        case ERR_BITS_PER_PIXEL: return "the depth is not supported";
        case ERR_PAGE_RANGE: return "the page lies outside the file's pages";
        default: return "the filter module returned status " + std::to_string(status);
    }
}

namespace {

// The first bytes of the named file: up to a DCX directory's worth.
std::vector<uint8_t> read_head(const std::string& path, uint64_t offset, size_t count) {
    // The result may be shorter than count: it holds what the file has from offset on, and is
    // empty when the file cannot be opened. Callers must check its size before they index into it.
    std::vector<uint8_t> bytes(count);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < count) {
        const ssize_t n =
            pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        // A read broken off by a signal is tried again; end of file and other errors end the loop
        // with what has come so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// The page offsets a DCX directory lists, or {0} for a plain PCX file.
std::vector<uint32_t> page_offsets(const std::string& path) {
    const std::vector<uint8_t> dir = read_head(path, 0, kDirectoryBytes);
    // A file too short for the magic counts as plain PCX, with one page at offset 0. A DCX
    // directory whose first entry is 0 gives an empty list instead, so no page number is valid for
    // it.
    if (dir.size() < 4 || le32(dir.data()) != DCX_MAGIC) return {0};
    std::vector<uint32_t> offsets;
    for (size_t at = 4; at + 4 <= dir.size() && offsets.size() < DCX_MAX_PAGES; at += 4) {
        const uint32_t offset = le32(dir.data() + at);
        if (offset == 0) break;
        offsets.push_back(offset);
    }
    return offsets;
}

// fltInfo refuses pages of four or more 8-bit planes (a picture with
// transparency, as several programs write it), yet fltLoad hands them over
// as RGB from their first three planes, as pcxtool shows them. Such a page
// is described here from its header; any other depth fltInfo refuses is a
// page nothing reads.
Outcome describe_rgb_page(const std::string& path, uint32_t page, const FileInfo& probed,
                          PageInfo* info) {
    const std::vector<uint32_t> offsets = page_offsets(path);
    // Pages count from 1, so page 0 must be refused before page - 1 is used as an index.
    if (page == 0 || page > offsets.size()) {
        return fail(Failure::NotPcx, "the file has no page " + std::to_string(page));
    }
    const std::vector<uint8_t> header = read_head(path, offsets[page - 1], kHeaderBytes);
    // The plane count is read as a signed byte, so values from 0x80 up are negative and fail the
    // test for four planes.
    if (header.size() < kHeaderBytes || header[kBitsPerPlaneAt] != 8 ||
        static_cast<int8_t>(header[kPlanesAt]) < 4) {
        return fail(Failure::NotPcx, "page " + std::to_string(page) + " has a depth of " +
                                         std::to_string(probed.BitsPerPixel) +
                                         " bits per pixel, which PCX readers do not show");
    }
    // The size is what the module's info call left in probed, although it refused the page. The
    // resolutions come raw from the header and may be negative; describe_page sets those to 0.
    info->width = probed.Width;
    info->height = probed.Height;
    info->bitsPerPixel = 24;
    info->xDpi = le16s(header.data() + kDpiAt);
    info->yDpi = le16s(header.data() + kDpiAt + 2);
    info->page = static_cast<int32_t>(page);
    info->pageCount = static_cast<int32_t>(offsets.size());
    return {};
}

// The state of one load_page call. nextRow is both the row expected next and the number of rows
// the sink has accepted.
struct LoadContext {
    RowSink* sink = nullptr;
    const PageInfo* info = nullptr;
    std::vector<uint8_t> indices;  // one row unpacked to a byte per pixel
    bool begun = false;
    int32_t nextRow = 0;
    std::string failure;
};

// Spreads packed pixels to one byte each, the leftmost pixel in the highest bits. At 1 bit, pixel
// 10 is in byte 1, shifted down by 7 - 2 = 5; at 2 bits, pixel 5 is in byte 1, shifted by 6 - 2 =
// 4. The row must hold width pixels, and out needs width bytes.
void unpack_row(const uint8_t* row, int32_t bitsPerPixel, int32_t width, uint8_t* out) {
    switch (bitsPerPixel) {
        case 1:
            for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 2:
            for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            break;
        case 4:
            for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
            break;
        default: std::memcpy(out, row, static_cast<size_t>(width));
    }
}

// Runs once, from the first take_row call, because it reads the palette and resolutions from the
// bitmap the module passes along with that row. If the palette has fewer entries than the depth
// allows, the remaining colours stay black; greys are used only when there are none at all. A
// 2-bit page then gets 0, 85, 170 and 255. For a 24-bit page colours is 0.
bool begin_sink(LoadContext& ctx, const BitmapDesc& bitmap) {
    std::array<Rgb, 256> palette{};
    int32_t colours = 0;
    if (ctx.info->indexed()) {
        colours = 1 << ctx.info->bitsPerPixel;
        const uint8_t* table =
            bitmap.hPalette != nullptr ? HostPaletteTable(bitmap.hPalette) : nullptr;
        const int32_t count = table != nullptr ? HostPaletteCount(bitmap.hPalette) : 0;
        for (int32_t i = 0; i < colours; ++i) {
            if (i < count) {
                const uint8_t* e = table + 4 * i;  // blue, green, red, zero
                palette[static_cast<size_t>(i)] = Rgb{e[2], e[1], e[0]};
            } else if (count == 0) {
                // No palette could be made (memory): greys, as pcxtool shows it.
                const auto grey = static_cast<uint8_t>(i * 255 / (colours - 1));
                palette[static_cast<size_t>(i)] = Rgb{grey, grey, grey};
            }
        }
    }
    // A copy is changed, since the caller's description is const. The bitmap's resolutions replace
    // the described ones only when positive.
    PageInfo shown = *ctx.info;
    // Header resolutions are signed; a negative one says nothing.
    if (bitmap.XResolution > 0) shown.xDpi = bitmap.XResolution;
    if (bitmap.YResolution > 0) shown.yDpi = bitmap.YResolution;
    return ctx.sink->begin(shown, palette, colours);
}

// The module's row callback: 1 asks for the next row, kSinkStopped ends the load. The context
// value is the address of load_page's LoadContext, so it is valid only while module.load runs.
int32_t take_row(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t /*flags*/, int32_t y,
                 int32_t /*count*/, uintptr_t /*user*/) noexcept {
    auto& ctx = *reinterpret_cast<LoadContext*>(context);
    try {
        // Rows must come from 0 upwards without gaps or repeats. The test against the height keeps
        // surplus rows from reaching a sink that has room only for the described page.
        if (y != ctx.nextRow || y >= ctx.info->height) {
            ctx.failure = "the module delivered row " + std::to_string(y) + " out of turn";
            return kSinkStopped;
        }
        if (!ctx.begun) {
            if (!begin_sink(ctx, *bitmap)) {
                ctx.failure = ctx.sink->stop_reason();
                return kSinkStopped;
            }
            ctx.begun = true;
        }
        const uint8_t* pixels = row;
        // Rows of 8 and 24 bits already have the form the sink expects and are passed on without a
        // copy.
        if (ctx.info->bitsPerPixel < 8) {
            unpack_row(row, ctx.info->bitsPerPixel, ctx.info->width, ctx.indices.data());
            pixels = ctx.indices.data();
        }
        if (!ctx.sink->row(y, pixels)) {
            ctx.failure = ctx.sink->stop_reason();
            return kSinkStopped;
        }
        // Counted only after the sink took the row, so that load_page can compare the total with
        // the page's height.
        ++ctx.nextRow;
        return 1;
    } catch (...) {
        // Nothing may leave a callback of the module.
        return kSinkStopped;
    }
}

}  // namespace

Outcome fail(Failure failure, std::string message) {
    return Outcome{failure, std::move(message)};
}

uint64_t pixel_limit() {
    if (const char* env = std::getenv("PCXFLT_MAX_PIXELS"); env != nullptr && *env != '\0') {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(env, &end, 10);
        // The whole text must be a number: "5000" is taken, while "5000k" and "0" fall through to
        // the default.
        if (end != nullptr && *end == '\0' && value > 0) return value;
    }
    return HOST_DEFAULT_MAX_PIXELS;
}

uint64_t bytes_to_describe(const uint8_t* head, size_t headSize) {
    // With fewer than four bytes the magic cannot be read yet, so the answer is provisional and
    // may grow once more of the head is there.
    if (headSize < 4) return kHeaderBytes;
    uint64_t need = kHeaderBytes;
    if (le32(head) == DCX_MAGIC) {
        need = kDirectoryBytes;
        if (headSize >= 8) {
            // Held in 64 bits so that adding the header's size cannot wrap. A first page at offset
            // 1000000 needs 1000128 bytes.
            const uint64_t first = le32(head + 4);
            if (first != 0 && first + kHeaderBytes > need) need = first + kHeaderBytes;
        }
    }
    // An offset near the top of the 32-bit range would ask for more than a file may hold, so the
    // answer is capped.
    return need < kMaxFileBytes ? need : kMaxFileBytes;
}

uint64_t first_page_offset(const uint8_t* head) {
    return le32(head) == DCX_MAGIC ? le32(head + 4) : 0;
}

Outcome describe_page(const FilterModule& module, const std::string& path, uint32_t page,
                      PageInfo* info) {
    const int32_t handle = HostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return fail(Failure::Io, "the file could not be opened");
    FileInfo probed{};
    InfoOptions options{};
    options.Flags = INFO_COUNT_PAGES;
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &probed;
    request.nPage = page;
    request.pOptions = &options;
    const int32_t status = module.info(&request);
    // Closed before the status is examined, so none of the returns below has to do it. The
    // fallback opens the file again by its path.
    HostClose(handle);

    Outcome outcome;
    if (status == STATUS_OK) {
        // The module reports which page it described; if that is not the page asked for, its
        // figures belong to another page and must not reach info.
        if (probed.PageNumber != static_cast<int32_t>(page)) {
            return fail(Failure::NotPcx, "the file has no page " + std::to_string(page) +
                                             " (it has " + std::to_string(probed.TotalPages) + ")");
        }
        info->width = probed.Width;
        info->height = probed.Height;
        info->bitsPerPixel = probed.BitsPerPixel;
        info->xDpi = probed.XResolution > 0 ? probed.XResolution : 0;
        info->yDpi = probed.YResolution > 0 ? probed.YResolution : 0;
        info->page = probed.PageNumber;
        info->pageCount = probed.TotalPages > 0 ? probed.TotalPages : 1;
    } else if (status == ERR_FILE_FORMAT) {
        outcome = describe_rgb_page(path, page, probed, info);
        if (!outcome.ok()) return outcome;
        if (info->xDpi < 0) info->xDpi = 0;
        if (info->yDpi < 0) info->yDpi = 0;
    } else {
        return fail(Failure::NotPcx, "not a PCX or DCX file");
    }
    // Both ways of filling info meet here, so the size checks also hold for pages described from
    // their header.
    if (info->width <= 0 || info->height <= 0) {
        return fail(Failure::Corrupt, "the page has no pixels: its header's window is empty");
    }
    // Widened before multiplying: 65535 x 65535 is 4294836225, which does not fit in 32 signed
    // bits.
    const uint64_t pixels = uint64_t(info->width) * uint64_t(info->height);
    if (pixels > pixel_limit()) {
        return fail(Failure::TooLarge, std::to_string(info->width) + " x " +
                                           std::to_string(info->height) + " pixels exceed the " +
                                           "limit of " + std::to_string(pixel_limit()) +
                                           " (PCXFLT_MAX_PIXELS)");
    }
    return {};
}

Outcome load_page(const FilterModule& module, const std::string& path, const PageInfo& info,
                  RowSink& sink) {
    // Set up here from the description: the load skips HostInitBitmap, so
    // no pixel storage exists and rows go straight to the sink. The stride
    // only sizes the module's row buffer.
    BitmapDesc bitmap{};
    bitmap.Flags = BITMAP_FLAG_SET_UP;
    bitmap.Width = info.width;
    bitmap.Height = info.height;
    bitmap.BitsPerPixel = info.bitsPerPixel;
    const int64_t stride = pcxflt_row_stride(info.width, info.bitsPerPixel);
    // The bitmap's BytesPerLine is a signed 32-bit field, so a wider stride has to be refused
    // before the cast below.
    if (stride <= 0 || stride > INT32_MAX) return fail(Failure::Corrupt, "the page is too wide");
    bitmap.BytesPerLine = static_cast<int32_t>(stride);

    LoadContext ctx;
    ctx.sink = &sink;
    ctx.info = &info;
    // One byte per pixel is room enough, since only pages below 8 bits are unpacked into it.
    ctx.indices.resize(static_cast<size_t>(info.width));

    LoadRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &bitmap;
    request.pfnCallback = take_row;
    request.nPage = static_cast<uint32_t>(info.page);
    request.nReadSize = kLoadReadSize;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(&ctx);
    const int32_t status = module.load(&request);
    HostFreeBitmap(&bitmap);  // the palette the load made; no pixel storage

    // A good status alone is not enough: the sink must also have received every row. The order of
    // these tests matters, as the one for too few rows relies on complete loads having returned
    // here.
    if (status == STATUS_OK && ctx.nextRow == info.height) return {};
    if (status == kSinkStopped) return fail(Failure::Io, ctx.failure);
    if (status == STATUS_OK) return fail(Failure::Corrupt, "the page delivered too few rows");
    if (status == ERR_NO_MEMORY) return fail(Failure::NoMemory, status_message(status));
    if (status == ERR_FILE_OPEN) return fail(Failure::Io, status_message(status));
    return fail(Failure::Corrupt, status_message(status));
}

}  // namespace pcxflt::desktop
