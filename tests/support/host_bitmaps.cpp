// Bitmap and palette services of the test host. They behave like the real
// host's (rows padded to 4 bytes, zero-filled storage, a pixel limit), but
// own their storage in the TestHost, which frees it when the test ends.
#include <algorithm>
#include <cstring>

#include "format/depth_table.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"
#include "test_host_state.h"

using pcxflt::test::CallRecord;
using pcxflt::test::CurrentState;
using pcxflt::test::Fault;
using pcxflt::test::HostCall;

namespace {

// Gives the log text for an nInitError value. A value other than the three named here is shown as
// NO_MEMORY.
const char* InitErrorName(int32_t error) {
    switch (error) {
        case HOST_BITMAP_OK: return "OK";
        case HOST_BITMAP_BAD_SIZE: return "BAD_SIZE";
        case HOST_BITMAP_TOO_LARGE: return "TOO_LARGE";
        default: return "NO_MEMORY";
    }
}

// Frees the storage a descriptor holds, if the test host made it.
void ReleaseStorage(pcxflt::test::TestHost::State& state, BitmapDesc* bitmap, const char* service) {
    // A null pBits means there is nothing to release, which lets HostInitBitmap take a fresh
    // descriptor. The field must therefore be null or come from an earlier HostInitBitmap.
    // Leftover stack bytes would be reported as misuse below.
    if (bitmap->pBits == nullptr) return;
    // The storage map is keyed by the address of the pixels, so erasing the entry frees the rows.
    // An erase count of 0 means the address is not one the test host holds.
    if (state.bitmapStorage.erase(bitmap->pBits) == 0) {
        state.Misuse(std::string(service) + " on a descriptor whose pBits the host did not set");
    }
    // Cleared after a misuse too, so one bad pointer is reported once and a second release returns
    // early.
    bitmap->pBits = nullptr;
}

// Sets the descriptor up; returns its nInitError.
int32_t InitBitmap(pcxflt::test::TestHost::State& state, BitmapDesc* bitmap, int32_t width,
                   int32_t height, int32_t bits) {
    // A descriptor may be set up again without being freed first. Its old rows go before any check
    // of the new size, so a refused size also loses the old picture.
    ReleaseStorage(state, bitmap, "HostInitBitmap");
    bitmap->Width = width;
    bitmap->BitsPerPixel = bits;
    // Height and BytesPerLine stay 0 on each error return below, while Width and BitsPerPixel keep
    // what was asked for.
    bitmap->Height = 0;
    bitmap->BytesPerLine = 0;
    if (width <= 0 || height <= 0 || !pcxflt::format::is_bitmap_depth(bits))
        return HOST_BITMAP_BAD_SIZE;
    const int64_t rowBytes = pcxflt_row_stride(width, bits);
    // The descriptor's own nMaxPixels wins over the test host's limit, and 0 there means that it
    // sets none.
    const uint64_t limit = bitmap->nMaxPixels != 0 ? bitmap->nMaxPixels : state.pixelLimit;
    // Multiplied in 64 bits because the product of two 32-bit sizes can wrap: 65536 x 65536 is
    // 2^32, which would be 0 in 32 bits and pass the limit. Both factors are positive here, so the
    // casts keep their values.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The stride has to fit the 32-bit BytesPerLine field, so it is checked before the narrowing
    // cast.
    if (rowBytes > INT32_MAX || pixels > limit) return HOST_BITMAP_TOO_LARGE;
    bitmap->BytesPerLine = static_cast<int32_t>(rowBytes);
    pcxflt::test::Bytes storage(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
    // The address is taken before the vector is moved into the map. Moving a vector hands over its
    // buffer, so pBits goes on pointing at the stored rows, whereas a copy would leave it
    // dangling.
    bitmap->pBits = storage.data();
    state.bitmapStorage.emplace(bitmap->pBits, std::move(storage));
    // Set last, so a height above 0 marks a descriptor that has its rows.
    bitmap->Height = height;
    return HOST_BITMAP_OK;
}

}  // namespace

extern "C" void HostInitBitmap(BitmapDesc* bitmap, int32_t width, int32_t height, int32_t bits) {
    auto& state = CurrentState("HostInitBitmap");
    // A null descriptor has no nInitError to fill, so for that case BAD_SIZE appears in the log
    // record alone.
    int32_t error = HOST_BITMAP_BAD_SIZE;
    if (bitmap == nullptr) {
        state.Misuse("HostInitBitmap of a null descriptor");
    } else {
        error = InitBitmap(state, bitmap, width, height, bits);
        bitmap->nInitError = error;
    }
    std::string text = "HostInitBitmap(" + std::to_string(width) + ", " + std::to_string(height) +
                       ", " + std::to_string(bits) + ")";
    // The log text names errors only; a successful call shows just its arguments.
    if (error != HOST_BITMAP_OK) text += std::string(" = ") + InitErrorName(error);
    CallRecord& record = state.Record(HostCall::InitBitmap, text);
    record.arg[0] = width;
    record.arg[1] = height;
    record.arg[2] = bits;
    record.result = error;
}

extern "C" void HostFreeBitmap(BitmapDesc* bitmap) {
    auto& state = CurrentState("HostFreeBitmap");
    if (bitmap == nullptr) {
        state.Misuse("HostFreeBitmap of a null descriptor");
    } else {
        ReleaseStorage(state, bitmap, "HostFreeBitmap");
        // The bitmap owns its palette, so freeing the bitmap deletes it as well. A caller that
        // still needs the palette has to take it out of hPalette first.
        state.DeletePalette(bitmap->hPalette, "HostFreeBitmap");
        // Cleared so that a second HostFreeBitmap does not delete the same palette again.
        bitmap->hPalette = nullptr;
        bitmap->Height = 0;
    }
    state.Record(HostCall::FreeBitmap, "HostFreeBitmap()");
}

extern "C" void HostDefaultPalette(uint8_t* table, int32_t bits) {
    auto& state = CurrentState("HostDefaultPalette");
    if (table == nullptr) {
        state.Misuse("HostDefaultPalette into a null table");
    } else {
        // The table must have room for 256 entries of 4 bytes, whatever the depth. Entries past
        // the depth's colours stay 0, as does the fourth byte of each entry, and an unlisted depth
        // gets an all-zero table.
        std::memset(table, 0, 1024);
        if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
            for (int32_t i = 0; i < (1 << bits); ++i) {
                // The values make each entry tell its index and depth. Entry 3 at 4 bits is 3,
                // 252, 64, and at 8 bits it is 3, 252, 128, so a table made for the wrong depth
                // shows up in a comparison.
                table[4 * i + 0] = static_cast<uint8_t>(i);
                table[4 * i + 1] = static_cast<uint8_t>(255 - i);
                table[4 * i + 2] = static_cast<uint8_t>(16 * bits);
            }
        }
    }
    state.Record(HostCall::DefaultPalette, "HostDefaultPalette(" + std::to_string(bits) + ")")
        .arg[0] = bits;
}

extern "C" HostPalette HostCreatePalette(const uint8_t* table, int32_t count) {
    auto& state = CurrentState("HostCreatePalette");
    // The fault plan is asked before the arguments are looked at, so a call with a null table uses
    // up its turn too.
    const Fault fault = state.faults.Next(HostCall::CreatePalette);
    // The palette holds 0 to 256 entries: a count of 300 stores 256 and a negative one stores
    // none. The log keeps the count as it was passed.
    const int32_t entries = std::clamp(count, 0, 256);
    HostPalette handle = nullptr;
    if (table == nullptr && entries > 0) {
        state.Misuse("HostCreatePalette from a null table");
    } else if (fault.type == Fault::Type::None) {
        auto object = std::make_unique<HostPaletteObject>();
        // Numbers start at 1, which leaves 0 in the log for a call that made no palette.
        object->palette.number = static_cast<uint32_t>(state.palettes.size() + 1);
        object->palette.count = entries;
        // The entries are copied, so the caller may change or free its table afterwards.
        object->palette.table.assign(table, table + 4 * entries);
        // The handle is the object's own address, read before ownership moves into state.palettes.
        // The object stays where it is on the heap when that list grows.
        handle = object.get();
        state.palettes.push_back(std::move(object));
    }
    CallRecord& record = state.Record(
        HostCall::CreatePalette,
        pcxflt::test::JoinText("HostCreatePalette(", count, ") = ", state.PaletteName(handle),
                               fault.type != Fault::Type::None ? " [fault]" : ""));
    record.arg[0] = count;
    record.result = handle ? state.Palette(handle)->palette.number : 0;
    record.fallibleIndex = state.faults.Fallible();
    record.faulted = fault.type != Fault::Type::None;
    return handle;
}

namespace {

// Log record of the read-only palette services, named by palette number.
void RecordPaletteCall(pcxflt::test::TestHost::State& state, HostCall call, HostPalette palette) {
    const std::string name = state.PaletteName(palette);
    CallRecord& record =
        state.Record(call, std::string(pcxflt::test::CallName(call)) + "(" + name + ")");
    auto* object = state.Palette(palette);
    record.arg[0] = palette == nullptr ? 0 : object ? object->palette.number : -1;
}

}  // namespace

extern "C" void HostDeletePalette(HostPalette palette) {
    auto& state = CurrentState("HostDeletePalette");
    // Shares its deletion with HostFreeBitmap. The service name passed along tells the two apart.
    state.DeletePalette(palette, "HostDeletePalette");
    RecordPaletteCall(state, HostCall::DeletePalette, palette);
}

extern "C" int32_t HostPaletteCount(HostPalette palette) {
    auto& state = CurrentState("HostPaletteCount");
    RecordPaletteCall(state, HostCall::PaletteCount, palette);
    auto* object = state.Palette(palette);
    // This is the clamped count from creation, so it matches the length of the table
    // HostPaletteTable returns. A handle without an object gives 0.
    return object ? object->palette.count : 0;
}

extern "C" const uint8_t* HostPaletteTable(HostPalette palette) {
    auto& state = CurrentState("HostPaletteTable");
    RecordPaletteCall(state, HostCall::PaletteTable, palette);
    auto* object = state.Palette(palette);
    // Points into the palette's own storage, 4 bytes per entry. The caller must not free it.
    return object ? object->palette.table.data() : nullptr;
}
