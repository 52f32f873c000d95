// fltLoad's two ways of handing pixels to the library: straight into a row
// sink (streaming), or into a bitmap that HostInitBitmap set up.
#include "convert/pcx/pcx_load.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "convert/files/held_input.h"
#include "convert/pcx/alpha_plane.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/status_text.h"
#include "convert/raster/pixel_pack.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "pcxflt/layout.h"

namespace pcxflt::convert {
namespace {

// The colour table the load made, entries blue, green, red, zero.
std::vector<Rgb> palette_of(const BitmapDesc& bitmap) {
    std::vector<Rgb> palette;
    if (bitmap.hPalette == nullptr || bitmap.nColors <= 0) return palette;
    const int32_t count = HostPaletteCount(bitmap.hPalette);
    const uint8_t* table = HostPaletteTable(bitmap.hPalette);
    if (table == nullptr) return palette;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = table + 4 * static_cast<size_t>(i);
        palette.push_back(Rgb{e[2], e[1], e[0]});
    }
    return palette;
}

ImageHeader header_of(const BitmapDesc& bitmap) {
    ImageHeader h;
    h.width = bitmap.Width;
    h.height = bitmap.Height;
    h.depth = bitmap.BitsPerPixel;
    if (h.indexed()) {
        h.palette = palette_of(bitmap);
        if (h.palette.empty()) h.palette = grey_ramp(1 << h.depth);
        h.nativePalette = true;
    }
    // Header resolutions are signed; a negative one says nothing.
    h.xDpi = std::max(bitmap.XResolution, 0);
    h.yDpi = std::max(bitmap.YResolution, 0);
    return h;
}

// Releases what a load leaves in the descriptor: the palette handle, and
// the pixel storage when HostInitBitmap made some.
class BitmapGuard {
  public:
    explicit BitmapGuard(BitmapDesc& bitmap) : bitmap_(bitmap) {}
    ~BitmapGuard() { HostFreeBitmap(&bitmap_); }
    BitmapGuard(const BitmapGuard&) = delete;
    BitmapGuard& operator=(const BitmapGuard&) = delete;

  private:
    BitmapDesc& bitmap_;
};

struct StreamContext {
    RowSink* sink = nullptr;
    std::vector<uint8_t> row;  // one row unpacked, or with its alpha
    std::unique_ptr<AlphaPlaneReader>
        alpha;  // an RGBA page's fourth plane, for a sink that keeps it
    std::vector<uint8_t> alphaRow;
    bool begun = false;
    // What stopped the sink, thrown again once the load has returned: it
    // keeps its type, so that the file's name is added where it is missing.
    std::exception_ptr failure;
};

// Red, green, blue from the module and alpha from the fourth plane, as
// the four bytes of each pixel.
void add_alpha(const uint8_t* rgb, const uint8_t* alpha, int32_t width, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x) {
        std::memcpy(out + 4 * static_cast<size_t>(x), rgb + 3 * static_cast<size_t>(x), 3);
        out[4 * static_cast<size_t>(x) + 3] = alpha[x];
    }
}

// Rows arrive in the file's layout: indices packed MSB first at 1, 2, 4 or
// 8 bits, or R, G, B triples (planes 0, 1, 2) at 24.
int32_t stream_row(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t, int32_t,
                   uintptr_t) noexcept {
    auto& ctx = *reinterpret_cast<StreamContext*>(context);
    try {
        if (!ctx.begun) {
            // The palette and resolution are in the descriptor by now.
            ImageHeader header = header_of(*bitmap);
            header.alpha = ctx.alpha != nullptr;
            ctx.sink->begin(header);
            ctx.begun = true;
        }
        if (ctx.alpha) {
            ctx.alpha->read_row(ctx.alphaRow.data());
            add_alpha(row, ctx.alphaRow.data(), bitmap->Width, ctx.row.data());
            ctx.sink->write_row(ctx.row.data());
        } else if (bitmap->BitsPerPixel == kTrueColorDepth) {
            ctx.sink->write_row(row);
        } else if (!ctx.sink->write_packed_row(row)) {
            unpack_indices(row, bitmap->BitsPerPixel, bitmap->Width, ctx.row.data());
            ctx.sink->write_row(ctx.row.data());
        }
        return 1;
    } catch (...) {
        ctx.failure = std::current_exception();
    }
    return kHostStopped;
}

struct StoreContext {
    std::string error;
};

// Stores a row into the bitmap's own storage, BytesPerLine apart.
int32_t store_row(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t rowIndex,
                  int32_t, uintptr_t) noexcept {
    auto& ctx = *reinterpret_cast<StoreContext*>(context);
    if (bitmap->pBits == nullptr || rowIndex < 0 || rowIndex >= bitmap->Height) {
        // Building the message may fail for want of memory; the call still
        // stops, and nothing may leave this callback.
        try {
            ctx.error =
                "the module delivered row " + std::to_string(rowIndex) + " outside the bitmap";
        } catch (...) {
        }
        return kHostStopped;
    }
    const auto stride = static_cast<size_t>(bitmap->BytesPerLine);
    std::memcpy(bitmap->pBits + static_cast<size_t>(rowIndex) * stride, row, stride);
    return 1;
}

// A page may be loaded twice (counted, then converted); it is noted once.
bool first_plain_load(const std::string& path, uint32_t page) {
    return first_time("plain load\n" + path + "\n" + std::to_string(page));
}

LoadRequest make_request(const std::string& name, uint32_t page, const LoadOptions& options,
                         BitmapDesc& bitmap, LoadCallback callback, void* context) {
    LoadRequest request{};
    request.pszFileName = name.c_str();
    request.pBitmap = &bitmap;
    request.pfnCallback = callback;
    request.nPage = page;
    request.nReadSize = options.readSize;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(context);
    return request;
}

// What the module leaves of a page of more than three 8-bit planes, said
// once per page: a page may be loaded twice (counted, then converted).
void note_planes_not_read(const PageInspection& report) {
    if (!first_plain_load(report.path, report.page)) return;
    const int32_t depth = report.header->depth();
    note(report.path,
         "page " + std::to_string(report.page) + " has " + std::to_string(depth) +
             " bits per pixel; it is read as RGB from its first three planes" +
             (depth == 32 ? ", and the fourth plane (often transparency) is not read"
                          : ", and the others are not read"),
         MessageKind::PlaneNotRead, report.page);
}

// A cut page held in memory takes every row, those its data does not fill
// too (zeros). The rows its data fills justify what they take; the others
// are held only up to this much more, so that a few bytes claiming a huge
// page cannot make a conversion hold gigabytes of zeros. Pages converted
// row by row (PNG, PNM, most PCX) never meet this limit.
constexpr uint64_t kZeroRowsHeld = uint64_t{48} << 20;

void check_held_memory(const PageInspection& report) {
    PageInspection scanned = report;
    finish_scan(scanned);
    if (!scanned.extent || !scanned.extent->cut) return;
    const uint64_t rowBytes = static_cast<uint64_t>(std::max(scanned.width(), 0)) *
                              (scanned.bitmap_depth() == kTrueColorDepth ? 3 : 1);
    const uint64_t rows = static_cast<uint64_t>(std::max(scanned.height(), 0));
    const uint64_t filled = static_cast<uint64_t>(scanned.extent->firstShortRow) + 1;
    if (rowBytes * (rows - std::min(rows, filled)) <= kZeroRowsHeld) return;
    throw ToolError(report.path,
                    scanned.page_name() + " is cut short (its data ends in row " +
                        std::to_string(filled) + " of " + std::to_string(rows) +
                        "), and this conversion would hold all its rows in memory, " +
                        std::to_string(rowBytes * rows >> 20) +
                        " MB mostly of blank rows: without --depth or --two-colours, or to "
                        "PNG or PNM, it converts row by row");
}

void check_load(int32_t status, const std::string& path, const std::string& hostError) {
    if (status == STATUS_OK) return;
    if (status == kHostStopped && !hostError.empty()) throw ToolError(hostError);
    // The load seeks only to find the trailing 256-colour palette, which
    // lies 769 bytes before the page's end.
    if (status == ERR_FILE_SEEK) {
        throw ToolError(path,
                        "the page is too short to hold its 256-colour palette (file cut short?)");
    }
    throw ToolError(path, status_message(status));
}

}  // namespace

bool read_as_rgb(const std::string& path, uint32_t page, const PageProbe&) {
    return inspect_page(path, page, ScanDepth::HeaderOnly).read_as_rgb();
}

void stream_page(const Module& module, const PageInspection& report, const LoadOptions& options,
                 RowSink& sink) {
    const FltLoadFn load = module.load_page();
    const FileInfo info = require_page(report, options.maxPixels);
    const bool alpha = report.rgba() && sink.keeps_alpha();
    if (report.read_as_rgb() && !alpha) note_planes_not_read(report);

    // Set up here, from the inspection: the load skips HostInitBitmap and
    // no pixel storage exists. The row stride only sizes the load's buffers.
    BitmapDesc bitmap{};
    bitmap.Flags = BITMAP_FLAG_SET_UP;
    bitmap.Width = info.Width;
    bitmap.Height = info.Height;
    bitmap.BitsPerPixel = info.BitsPerPixel;
    const int64_t stride = pcxflt_row_stride(info.Width, info.BitsPerPixel);
    if (stride > INT32_MAX) throw ToolError(report.path, "page too wide");
    bitmap.BytesPerLine = static_cast<int32_t>(stride);
    const BitmapGuard guard(bitmap);

    StreamContext ctx;
    ctx.sink = &sink;
    const auto width = static_cast<size_t>(info.Width);
    ctx.row.resize(alpha ? 4 * width : width);
    if (alpha) {
        ctx.alpha = std::make_unique<AlphaPlaneReader>(report);
        ctx.alphaRow.resize(width);
    }
    const std::string name = reading_name(report.path);
    LoadRequest request = make_request(name, report.asked, options, bitmap, stream_row, &ctx);
    const int32_t status = load(&request);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    check_load(status, report.path, {});
    if (!ctx.begun) throw ToolError(report.path, "the page delivered no rows");
    sink.finish();
}

void stream_page(const Module& module, const std::string& path, uint32_t page,
                 const LoadOptions& options, RowSink& sink) {
    stream_page(module, inspect_page(path, page, ScanDepth::FirstRow), options, sink);
}

Image load_page(const Module& module, const PageInspection& report, const LoadOptions& options) {
    const FltLoadFn load = module.load_page();
    const FileInfo info = require_page(report, options.maxPixels);
    check_held_memory(report);
    if (report.read_as_rgb()) note_planes_not_read(report);

    BitmapDesc bitmap{};
    // Any valid depth: the load sets its own.
    bitmap.BitsPerPixel = info.BitsPerPixel;
    bitmap.nMaxPixels = static_cast<uint32_t>(std::min<uint64_t>(options.maxPixels, UINT32_MAX));
    const BitmapGuard guard(bitmap);

    StoreContext ctx;
    const std::string name = reading_name(report.path);
    LoadRequest request = make_request(name, report.asked, options, bitmap, store_row, &ctx);
    const int32_t status = load(&request);
    switch (bitmap.nInitError) {
        case HOST_BITMAP_OK: break;
        case HOST_BITMAP_TOO_LARGE:
            throw ToolError(report.path, "page of " + std::to_string(info.Width) + " x " +
                                             std::to_string(info.Height) +
                                             " pixels is too large for the host library");
        case HOST_BITMAP_NO_MEMORY:
            throw ToolError(report.path, "out of memory for the page's pixels");
        default: throw ToolError(report.path, "the page has no pixels");
    }
    check_load(status, report.path, ctx.error);

    Image image;
    image.header = header_of(bitmap);
    image.pixels.resize(image_bytes(report.path.c_str(), image.header.row_bytes(), bitmap.Height));
    const auto stride = static_cast<size_t>(bitmap.BytesPerLine);
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        const uint8_t* packed = bitmap.pBits + static_cast<size_t>(y) * stride;
        if (image.header.indexed()) {
            unpack_indices(packed, image.header.depth, image.header.width, image.row(y));
        } else {
            std::memcpy(image.row(y), packed, image.header.row_bytes());
        }
    }
    return image;
}

Image load_page(const Module& module, const std::string& path, uint32_t page,
                const LoadOptions& options) {
    return load_page(module, inspect_page(path, page, ScanDepth::FirstRow), options);
}

}  // namespace pcxflt::convert
