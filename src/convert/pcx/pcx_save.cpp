// The three conversion procedures of a save. fltSave asks for a working
// bitmap at the target depth, a palette record and a row buffer, then for
// each row in turn; the library fills the buffer with the row packed as a
// PCX plane line.
#include "convert/pcx/pcx_save.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "convert/pcx/pcx_probe.h"
#include "convert/pcx/status_text.h"
#include "convert/raster/pixel_pack.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "pcxflt/layout.h"

namespace pcxflt::convert {
namespace {

// Header fields XMax, YMax and BytesPerLine are signed 16-bit.
constexpr int32_t kMaxSide = 32768;
constexpr int32_t kMaxPlaneLine = 32767;
constexpr int32_t kMaxDpi = 32767;

int32_t plane_line(int32_t width, int depth) {
    return static_cast<int32_t>(pcxflt_plane_line_length(width, depth));
}

// The working bitmap's row stride: at least the plane line. At 24 bits the
// row holds three bytes a pixel and the module's plane buffer takes this
// many bytes, so it covers three whole plane lines.
int32_t working_stride(int32_t width, int depth) {
    return depth == kTrueColorDepth ? 3 * width + 3 : plane_line(width, depth);
}

struct SaveContext {
    SavePlan* plan = nullptr;
    ProgressMeter* meter = nullptr;
    BitmapDesc source{};
    BitmapDesc working{};
    PaletteRecord palette{};
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> unpacked;
    int32_t nextRow = 0;
    std::string error;
};

SaveContext* context_of(uintptr_t param) {
    return reinterpret_cast<SaveContext*>(param);
}

int32_t begin_convert(BitmapDesc*, BitmapDesc** working, int32_t bitsPerPixel, ConvertOptionsRec*,
                      uint8_t** rowBuffer, int32_t, uintptr_t param1, uintptr_t,
                      PaletteRecord** palette) noexcept {
    SaveContext* ctx = context_of(param1);
    if (bitsPerPixel != ctx->working.BitsPerPixel) {
        // Building the message may fail for want of memory; the call still
        // stops, and nothing may leave this callback.
        try {
            ctx->error = "the module asked for " + std::to_string(bitsPerPixel) + " bits, not " +
                         std::to_string(ctx->working.BitsPerPixel);
        } catch (...) {
        }
        return kHostStopped;
    }
    *working = &ctx->working;
    *rowBuffer = ctx->rowBuffer.data();
    *palette = &ctx->palette;
    return 1;
}

int32_t end_convert(BitmapDesc*, BitmapDesc** working, ConvertOptionsRec*, uint8_t** rowBuffer,
                    PaletteRecord** palette) noexcept {
    *working = nullptr;
    *rowBuffer = nullptr;
    *palette = nullptr;
    return 1;
}

// One row, packed at the target depth; the buffer's tail stays zero, so
// the plane line's pad byte is defined.
int32_t convert_rows(BitmapDesc*, BitmapDesc* working, uint8_t* rowBuffer, int32_t rowIndex,
                     int32_t, uint32_t, uintptr_t param1, uintptr_t, PaletteRecord*) noexcept {
    SaveContext* ctx = context_of(param1);
    try {
        if (rowIndex != ctx->nextRow) {
            ctx->error = "the module asked for row " + std::to_string(rowIndex) + " out of order";
            return kHostStopped;
        }
        if (working->BitsPerPixel == kTrueColorDepth) {
            // RGB rows are what the module takes: read straight into its
            // buffer. Only the bytes past the row are set to zero, in case
            // the module changed them.
            const size_t data = 3 * static_cast<size_t>(working->Width);
            ctx->plan->rows->next_row(rowBuffer);
            std::fill(ctx->rowBuffer.begin() + static_cast<std::ptrdiff_t>(data),
                      ctx->rowBuffer.end(), 0);
        } else {
            ctx->plan->rows->next_row(ctx->unpacked.data());
            std::fill(ctx->rowBuffer.begin(), ctx->rowBuffer.end(), 0);
            pack_indices(ctx->unpacked.data(), working->BitsPerPixel, working->Width, rowBuffer);
        }
        ++ctx->nextRow;
        if (ctx->meter != nullptr) ctx->meter->row_done();
        return 1;
    } catch (const std::exception& e) {
        keep_reason(ctx->error, e.what());
    } catch (...) {
        keep_reason(ctx->error, "unexpected failure while converting a row");
    }
    return kHostStopped;
}

int32_t clamp_dpi(int32_t dpi) {
    return std::clamp(dpi, 0, kMaxDpi);
}

}  // namespace

void check_pcx_size(const std::string& name, int32_t width, int32_t height, int depth) {
    if (width > kMaxSide || height > kMaxSide || plane_line(width, depth) > kMaxPlaneLine) {
        throw ToolError(name,
                        "a PCX page holds at most 32768 x 32768 pixels (32766 wide at 8 and "
                        "24 bits); this image is " +
                            std::to_string(width) + " x " + std::to_string(height));
    }
}

void save_page(const Module& module, const std::string& path, const std::string& displayName,
               const PageGeometry& geometry, SavePlan& plan, const SaveTarget& target,
               ProgressMeter* meter) {
    const FltSaveFn save = module.save();
    set_info_entry(module.info());
    check_pcx_size(displayName, geometry.width, geometry.height, plan.depth);
    detail(displayName, displayName + ": " + plan.reason,
           plan.reduced ? MessageKind::ColoursReduced : MessageKind::Detail);

    SaveContext ctx;
    ctx.plan = &plan;
    ctx.meter = meter;
    if (meter != nullptr) meter->begin_page(displayName, geometry.height);
    ctx.source.Width = geometry.width;
    ctx.source.Height = geometry.height;
    // The module only asks whether the source is 24-bit (CONVERT_TRUECOLOR).
    ctx.source.BitsPerPixel = plan.fromTruecolor ? kTrueColorDepth : 8;
    ctx.source.ViewPerspective = 0;  // row 0 is the top row

    ctx.working.Width = geometry.width;
    ctx.working.Height = geometry.height;
    ctx.working.BitsPerPixel = plan.depth;
    ctx.working.BytesPerLine = working_stride(geometry.width, plan.depth);
    ctx.working.XResolution = clamp_dpi(geometry.xDpi);
    ctx.working.YResolution = clamp_dpi(geometry.yDpi);

    for (size_t i = 0; i < plan.palette.size() && i < 256; ++i) {
        ctx.palette.Entries[i][0] = plan.palette[i].b;
        ctx.palette.Entries[i][1] = plan.palette[i].g;
        ctx.palette.Entries[i][2] = plan.palette[i].r;
    }
    ctx.rowBuffer.assign(static_cast<size_t>(ctx.working.BytesPerLine), 0);
    // Indices to pack; RGB rows go straight into the row buffer.
    if (plan.depth != kTrueColorDepth) ctx.unpacked.assign(static_cast<size_t>(geometry.width), 0);

    SaveRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &ctx.source;
    request.nBitsPerPixel = plan.depth;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&ctx);
    switch (target.placement) {
        case Placement::NewFile: break;
        case Placement::Append: request.ConvertOptions.Flags = CONVERT_APPEND; break;
        case Placement::Insert: request.SaveFlags = SAVE_INSERT; break;
        case Placement::Replace: request.SaveFlags = SAVE_REPLACE; break;
    }
    request.nPage = target.placement == Placement::NewFile ? 1 : target.page;
    request.InfoProc = info_proc;
    request.BeginConvertProc = begin_convert;
    request.EndConvertProc = end_convert;
    request.ConvertRowsProc = convert_rows;

    errno = 0;
    const int32_t status = save(&request);
    const int err = errno;  // the reason of a failed read or write, if any
    if (status == STATUS_OK) return;
    if (status == kHostStopped && !ctx.error.empty()) throw ToolError(ctx.error);
    throw ToolError(displayName, failure_text(status, err));
}

}  // namespace pcxflt::convert
