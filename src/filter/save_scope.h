// What one fltSave call holds, and the order in which it lets go of it.
#pragma once

#include <cstdint>

#include "pcxflt/filter.h"

namespace pcxflt::filter {

// The host's conversion, the file handle and the save's two buffers. The
// release order is fixed and is not the reverse of acquisition (which is
// what plain RAII gives): the file is closed first, so that the host's
// EndConvertProc always runs on a closed file, then the conversion ends,
// then the plane buffer and the code buffer are freed. release() runs from
// the destructor on every path and does nothing a second time.
class SaveScope {
  public:
    explicit SaveScope(SaveRequest& request) : request_(request) {}
    ~SaveScope() { release(); }
    SaveScope(const SaveScope&) = delete;
    SaveScope& operator=(const SaveScope&) = delete;

    // Calls BeginConvertProc and returns its result. EndConvertProc is owed
    // from here on, whatever the result.
    [[nodiscard]] int32_t begin_conversion();
    // Calls ConvertRowsProc for one row and returns its result.
    [[nodiscard]] int32_t convert_row(int32_t rowIndex);

    // HostAlloc of the buffers; false when the host has no memory.
    [[nodiscard]] bool allocate_code_buffer(uint32_t size);
    [[nodiscard]] bool allocate_plane_buffer(uint32_t size);
    // Takes over an open handle (negative: none) for closing.
    void hold_file(int32_t handle);

    // What BeginConvertProc set; null before it, or when the host set none.
    [[nodiscard]] const BitmapDesc* working() const { return working_; }
    [[nodiscard]] uint8_t* row_buffer() const { return rowBuffer_; }
    [[nodiscard]] const PaletteRecord* palette() const { return palette_; }

    [[nodiscard]] uint8_t* code_buffer() const { return code_; }
    [[nodiscard]] uint8_t* plane_buffer() const { return plane_; }
    [[nodiscard]] int32_t file() const { return handle_; }

    void release();

  private:
    SaveRequest& request_;
    bool conversionOpen_ = false;
    BitmapDesc* working_ = nullptr;
    uint8_t* rowBuffer_ = nullptr;
    PaletteRecord* palette_ = nullptr;
    int32_t handle_ = -1;
    uint8_t* plane_ = nullptr;
    uint8_t* code_ = nullptr;
};

}  // namespace pcxflt::filter
