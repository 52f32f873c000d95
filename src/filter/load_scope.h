// What one fltLoad call holds, released on every path in that path's
// documented order (plain RAII would release in reverse creation order).
#pragma once

#include <cstdint>

#include "pcxflt/host.h"

namespace pcxflt::filter {

class LoadScope {
  public:
    // Takes over an open file handle; the bitmap is the caller's.
    LoadScope(int32_t handle, BitmapDesc* bitmap) : handle_(handle), bitmap_(bitmap) {}
    ~LoadScope();
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

    // Blocks from HostAlloc, zero-filled, owned from here on; null when
    // refused. The line block is the row buffer or the plane buffer.
    [[nodiscard]] uint8_t* alloc_line(int32_t bytes) { return line_ = zeroed(bytes); }
    [[nodiscard]] uint8_t* alloc_merged(int32_t bytes) { return merged_ = zeroed(bytes); }
    // Not zeroed: only bytes that a read placed there are ever used.
    void adopt_input(void* block) { input_ = block; }

    // A failure before the bitmap has been set up: the file is closed and
    // the bitmap is left as it is.
    [[nodiscard]] int32_t fail(int32_t status) {
        order_ = Order::CloseFirst;
        return status;
    }
    // A failure after the bitmap was set up (palette seek, line buffers):
    // the file is closed, then blocks freed, then HostFreeBitmap, also when
    // the host had set the descriptor up itself.
    [[nodiscard]] int32_t fail_freeing_bitmap(int32_t status) {
        order_ = Order::CloseFirstThenBitmap;
        return status;
    }

  private:
    enum class Order {
        BlocksFirst,           // after the rows: input, merged, line, then the file
        CloseFirst,            // failure: the file, then any blocks
        CloseFirstThenBitmap,  // failure: the file, the blocks, then the bitmap
    };

    [[nodiscard]] static uint8_t* zeroed(int32_t bytes);
    void free_blocks();

    int32_t handle_;
    BitmapDesc* bitmap_;
    uint8_t* line_ = nullptr;
    uint8_t* merged_ = nullptr;
    void* input_ = nullptr;
    Order order_ = Order::BlocksFirst;
};

}  // namespace pcxflt::filter
