/*
 * Hands out zeroed host memory and, when the scope ends, releases everything held in the order a
 * fail method last chose.
 */
#include "filter/load_scope.h"

#include <cstring>

namespace pcxflt::filter {

uint8_t* LoadScope::zeroed(int32_t bytes) {
    // A negative size would become a huge unsigned request.
    if (bytes <= 0) return nullptr;
    auto* block = static_cast<uint8_t*>(HostAlloc(static_cast<uint32_t>(bytes)));
    // No heap contents reach the host: bytes that no decode or merge writes
    // read as 0.
    if (block != nullptr) std::memset(block, 0, static_cast<size_t>(bytes));
    return block;
}

void LoadScope::free_blocks() {
    // A block never obtained is still null, as merged_ is for a single-plane page.
    if (input_ != nullptr) HostFree(input_);
    if (merged_ != nullptr) HostFree(merged_);
    if (line_ != nullptr) HostFree(line_);
}

LoadScope::~LoadScope() {
    // Without a fail call this is still BlocksFirst, even when the callback stopped the rows
    // early.
    switch (order_) {
        case Order::BlocksFirst:
            free_blocks();
            HostClose(handle_);
            return;
        case Order::CloseFirst:
            HostClose(handle_);
            free_blocks();
            return;
        case Order::CloseFirstThenBitmap:
            HostClose(handle_);
            free_blocks();
            HostFreeBitmap(bitmap_);
            return;
    }
}

}  // namespace pcxflt::filter
