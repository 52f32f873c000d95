// Bitmap descriptors: pixel storage sized from the image, guarded by the
// host's pixel limit so that a hostile header cannot make the host
// allocate gigabytes.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/checked.h"
#include "host/export.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"

namespace {

using pcxflt::common::checked_mul;

// Bytes of one stored row; empty when the row does not fit the
// descriptor's int32 field.
std::optional<int32_t> row_bytes(int32_t width, int32_t bitsPerPixel) {
    const int64_t bytes = pcxflt_row_stride(width, bitsPerPixel);
    if (bytes > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(bytes);
}

uint32_t pixel_limit(const BitmapDesc& bitmap) {
    return bitmap.nMaxPixels != 0 ? bitmap.nMaxPixels : HOST_DEFAULT_MAX_PIXELS;
}

// Checks the request and returns the storage size in bytes, or records in
// nInitError why there can be none.
std::optional<size_t> storage_bytes(BitmapDesc& bitmap, int32_t width, int32_t height,
                                    int32_t bitsPerPixel) {
    if (width <= 0 || !pcxflt_is_bitmap_depth(bitsPerPixel)) {
        bitmap.nInitError = HOST_BITMAP_BAD_SIZE;
        return std::nullopt;
    }
    const std::optional<int32_t> row = row_bytes(width, bitsPerPixel);
    bitmap.BytesPerLine = row.value_or(0);
    if (height <= 0) {
        bitmap.nInitError = HOST_BITMAP_BAD_SIZE;
        return std::nullopt;
    }
    const auto pixels =
        checked_mul<uint64_t>(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!row || !pixels || *pixels > pixel_limit(bitmap)) {
        bitmap.nInitError = HOST_BITMAP_TOO_LARGE;
        return std::nullopt;
    }
    // size_t is 32 bits on ILP32 targets: a raised pixel limit can ask for
    // more than the address space holds.
    const auto total = checked_mul<size_t>(static_cast<size_t>(*row), static_cast<size_t>(height));
    if (!total) {
        bitmap.nInitError = HOST_BITMAP_TOO_LARGE;
        return std::nullopt;
    }
    return total;
}

// Pixel storage of this size or more asks the kernel for huge pages: a
// page's rows are written once, front to back, and with 4 KiB pages the
// faults that hand out fresh zeroed memory cost about as much as decoding
// into it. Only the 2 MiB-aligned inside of the block is advised, so the
// advice never reaches memory the allocator keeps for other blocks. The
// advice is a hint: where the kernel declines it nothing changes.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugePageWorthwhile = 4 * kHugePage;

void advise_huge_pages(uint8_t* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < kHugePageWorthwhile) return;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const uintptr_t last = (start + bytes) & ~(uintptr_t{kHugePage} - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

// On every refusal Width and BitsPerPixel keep the values asked for and
// Height is 0, so a load that goes on regardless delivers no row and the
// host can still read what was wanted; nInitError says why.
extern "C" PCXHOST_EXPORT void HostInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                                              int32_t bitsPerPixel) {
    if (bitmap == nullptr) return;
    std::free(bitmap->pBits);
    bitmap->pBits = nullptr;
    bitmap->Width = width;
    bitmap->Height = 0;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->BytesPerLine = 0;

    const std::optional<size_t> bytes = storage_bytes(*bitmap, width, height, bitsPerPixel);
    if (!bytes) return;
    // Zero-filled, so rows the filter never delivers read as black, not as
    // old heap contents.
    bitmap->pBits = static_cast<uint8_t*>(std::calloc(*bytes, 1));
    if (bitmap->pBits == nullptr) {
        bitmap->nInitError = HOST_BITMAP_NO_MEMORY;
        return;
    }
    advise_huge_pages(bitmap->pBits, *bytes);
    bitmap->Height = height;
    bitmap->nInitError = HOST_BITMAP_OK;
}

extern "C" PCXHOST_EXPORT void HostFreeBitmap(BitmapDesc* bitmap) {
    if (bitmap == nullptr) return;
    std::free(bitmap->pBits);
    bitmap->pBits = nullptr;
    HostDeletePalette(bitmap->hPalette);
    bitmap->hPalette = nullptr;
    bitmap->Height = 0;
}
