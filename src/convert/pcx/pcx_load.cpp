// fltLoad's two ways of handing pixels to pcxtool: straight into a row
// sink (streaming), or into a bitmap that HostInitBitmap set up.
#include "convert/pcx/pcx_load.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "convert/pcx/code_extent.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/files/held_input.h"
#include "convert/pcx/pcx_probe.h"
#include "pcxflt/layout.h"
#include "convert/raster/pixel_pack.h"
#include "convert/pcx/status_text.h"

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
    std::vector<uint8_t> row;  // one row unpacked
    bool begun = false;
    // What stopped the sink, thrown again once the load has returned: it
    // keeps its type, so that the file's name is added where it is missing.
    std::exception_ptr failure;
};

// Rows arrive in the file's layout: indices packed MSB first at 1, 2, 4 or
// 8 bits, or R, G, B triples (planes 0, 1, 2) at 24.
int32_t stream_row(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t, int32_t,
                   uintptr_t) noexcept {
    auto& ctx = *reinterpret_cast<StreamContext*>(context);
    try {
        if (!ctx.begun) {
            // The palette and resolution are in the descriptor by now.
            ctx.sink->begin(header_of(*bitmap));
            ctx.begun = true;
        }
        if (bitmap->BitsPerPixel == kTrueColorDepth) {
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

bool read_as_rgb(const std::string& path, uint32_t page, const PageProbe& probe) {
    if (probe.status != ERR_FILE_FORMAT) return false;
    const PageDirectory dir = read_page_directory(path);
    if (dir.pages.empty() || page == 0) return false;
    const auto layout = plane_layout(path, dir.pages[std::min<size_t>(page, dir.pages.size()) - 1]);
    return layout && layout->bitsPerPlane == 8 && layout->planes >= 4;
}

void stream_page(const Module& module, const std::string& path, uint32_t page,
                 const LoadOptions& options, RowSink& sink) {
    const FltLoadFn load = module.load_page();
    if (read_as_rgb(path, page, probe_page(module, path, page))) {
        // No probe to set the bitmap up from: the load does it, in memory.
        const Image image = load_page(module, path, page, options);
        sink.begin(image.header);
        for (int32_t y = 0; y < image.header.height; ++y) sink.write_row(image.row(y));
        sink.finish();
        return;
    }
    const FileInfo info = require_page(module, path, page, options.maxPixels);

    // Set up here, from the probe: the load skips HostInitBitmap and no
    // pixel storage exists. The row stride only sizes the load's buffers.
    BitmapDesc bitmap{};
    bitmap.Flags = BITMAP_FLAG_SET_UP;
    bitmap.Width = info.Width;
    bitmap.Height = info.Height;
    bitmap.BitsPerPixel = info.BitsPerPixel;
    const int64_t stride = pcxflt_row_stride(info.Width, info.BitsPerPixel);
    if (stride > INT32_MAX) throw ToolError(path, "page too wide");
    bitmap.BytesPerLine = static_cast<int32_t>(stride);
    const BitmapGuard guard(bitmap);

    StreamContext ctx;
    ctx.sink = &sink;
    ctx.row.resize(static_cast<size_t>(info.Width));
    const std::string name = reading_name(path);
    LoadRequest request = make_request(name, page, options, bitmap, stream_row, &ctx);
    const int32_t status = load(&request);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    check_load(status, path, {});
    if (!ctx.begun) throw ToolError(path, "the page delivered no rows");
    sink.finish();
}

Image load_page(const Module& module, const std::string& path, uint32_t page,
                const LoadOptions& options) {
    const FltLoadFn load = module.load_page();
    // fltInfo refuses depths that fltLoad still reads, as RGB from the
    // first three planes: four planes of 8 bits above all, which programs
    // write for pictures with transparency. Such a page gets a plain load,
    // in which the module sets the bitmap up itself.
    const PageProbe probe = probe_page(module, path, page);
    const bool plain = read_as_rgb(path, page, probe);
    const FileInfo info = plain ? probe.info : require_page(module, path, page, options.maxPixels);

    BitmapDesc bitmap{};
    // Any valid depth: the load sets its own.
    bitmap.BitsPerPixel = plain ? kTrueColorDepth : info.BitsPerPixel;
    bitmap.nMaxPixels = static_cast<uint32_t>(std::min<uint64_t>(options.maxPixels, UINT32_MAX));
    const BitmapGuard guard(bitmap);

    StoreContext ctx;
    const std::string name = reading_name(path);
    LoadRequest request = make_request(name, page, options, bitmap, store_row, &ctx);
    const int32_t status = load(&request);
    switch (bitmap.nInitError) {
        case HOST_BITMAP_OK: break;
        case HOST_BITMAP_TOO_LARGE:
            throw ToolError(path, "page of " + std::to_string(info.Width) + " x " +
                                      std::to_string(info.Height) +
                                      " pixels is too large for the host library");
        case HOST_BITMAP_NO_MEMORY: throw ToolError(path, "out of memory for the page's pixels");
        default: throw ToolError(path, "the page has no pixels");
    }
    if (plain && (status != STATUS_OK || bitmap.BitsPerPixel != kTrueColorDepth)) {
        // The module cannot read it either: the probe's verdict stands.
        (void)require_page(module, path, page, options.maxPixels);
    }
    check_load(status, path, ctx.error);
    if (plain && first_plain_load(path, page)) {
        note(path,
             "page " + std::to_string(page) + " has " + std::to_string(info.BitsPerPixel) +
                 " bits per pixel; it is read as RGB from its first three planes" +
                 (info.BitsPerPixel == 32 ? ", and the fourth plane (often transparency) "
                                            "is not read"
                                          : ", and the others are not read"),
             MessageKind::PlaneNotRead, page);
    }

    Image image;
    image.header = header_of(bitmap);
    image.pixels.resize(image_bytes(path.c_str(), image.header.row_bytes(), bitmap.Height));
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

}  // namespace pcxflt::convert
