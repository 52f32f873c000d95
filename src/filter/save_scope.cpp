#include "filter/save_scope.h"

namespace pcxflt::filter {
namespace {

// BeginConvertProc's sixth and ConvertRowsProc's fifth argument: the
// filter always converts one row per call.
constexpr int32_t kOne = 1;

}  // namespace

int32_t SaveScope::begin_conversion() {
    conversionOpen_ = true;
    return request_.BeginConvertProc(request_.pBitmap, &working_, request_.nBitsPerPixel,
                                     &request_.ConvertOptions, &rowBuffer_, kOne,
                                     request_.ConvertParam1, request_.ConvertParam2, &palette_);
}

int32_t SaveScope::convert_row(int32_t rowIndex) {
    // The flags word goes by value: the host sees CONVERT_TRUECOLOR as the
    // filter set it after BeginConvertProc.
    return request_.ConvertRowsProc(request_.pBitmap, working_, rowBuffer_, rowIndex, kOne,
                                    request_.ConvertOptions.Flags, request_.ConvertParam1,
                                    request_.ConvertParam2, palette_);
}

bool SaveScope::allocate_code_buffer(uint32_t size) {
    code_ = static_cast<uint8_t*>(HostAlloc(size));
    return code_ != nullptr;
}

bool SaveScope::allocate_plane_buffer(uint32_t size) {
    plane_ = static_cast<uint8_t*>(HostAlloc(size));
    return plane_ != nullptr;
}

void SaveScope::hold_file(int32_t handle) {
    if (handle >= 0) handle_ = handle;
}

void SaveScope::release() {
    if (handle_ >= 0) {
        HostClose(handle_);
        handle_ = -1;
    }
    if (conversionOpen_) {
        conversionOpen_ = false;
        (void)request_.EndConvertProc(request_.pBitmap, &working_, &request_.ConvertOptions,
                                      &rowBuffer_, &palette_);
    }
    if (plane_ != nullptr) {
        HostFree(plane_);
        plane_ = nullptr;
    }
    if (code_ != nullptr) {
        HostFree(code_);
        code_ = nullptr;
    }
}

}  // namespace pcxflt::filter
