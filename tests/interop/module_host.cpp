/*
 * Drives a flt module from the host's side so that tests can check what it reads and writes.
 * load_page passes keep_row as the row callback, gathers the rows in a RowCollector and resolves
 * them into colours once the load returns. save_picture goes the other way: it builds a bitmap,
 * then hands the module begin_convert, convert_rows and end_convert, which share a SaveSession
 * through ConvertParam1. Both keep that shared state on their own stack, so the callbacks must not
 * run after the module call returns.
 */
#include "interop/module_host.h"

#include <cstring>
#include <vector>

namespace pcxflt::interop {

namespace {

constexpr uint32_t kOpenReadOnly = HOST_OPEN_BINARY;

}  // namespace

// ---------------------------------------------------------------------------
// Loading

namespace {

struct RowCollector {
    std::vector<std::vector<uint8_t>> rows;
    std::string problems;
};

int32_t keep_row(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t /*flags*/,
                 int32_t row_index, int32_t row_count, uintptr_t /*user_data*/) {
    auto& collector = *reinterpret_cast<RowCollector*>(context);
    // Rows are expected one at a time from 0 upwards, so the number already stored is the next
    // index due. If row 3 arrives when two are stored, the text reads "row 3 (count 1) arrived as
    // call 2". The row is kept anyway, so after one gap each later row in sequence is reported
    // too.
    if (row_index != int32_t(collector.rows.size()) || row_count != 1) {
        collector.problems += "row " + std::to_string(row_index) + " (count " +
                              std::to_string(row_count) + ") arrived as call " +
                              std::to_string(collector.rows.size()) + "\n";
    }
    const size_t length = bitmap->BytesPerLine > 0 ? size_t(bitmap->BytesPerLine) : 0;
    // The bytes are copied, so the collected rows do not depend on the module's row buffer after
    // this call.
    collector.rows.emplace_back(row, row + length);
    return 1;
}

// Pixel x of a row packed from the most significant bit.
unsigned packed_index(const std::vector<uint8_t>& row, int32_t x, int32_t bits) {
    // Works for depths that divide 8, where no pixel straddles two bytes. For x = 5 at 2 bits, bit
    // is 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
    const size_t bit = size_t(x) * size_t(bits);
    const unsigned byte = row[bit / 8];
    return (byte >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
}

}  // namespace

LoadedPage load_page(const test::LoadedModule& module, const std::string& path, uint32_t page) {
    LoadedPage result;
    // Without the export, status keeps its initial -1 and the reason goes into problems.
    if (module.load == nullptr) {
        result.problems = "fltLoad is not exported";
        return result;
    }
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;  // any supported value: the load replaces it
    RowCollector collector;
    LoadRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &bitmap;
    request.pfnCallback = &keep_row;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(&collector);
    request.nPage = page;
    request.nReadSize = 16384;
    result.status = module.load(&request);
    result.bits_per_pixel = bitmap.BitsPerPixel;
    result.colours = bitmap.nColors;
    result.problems = collector.problems;

    const int32_t bits = bitmap.BitsPerPixel;
    const bool packed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    // Pixels are read only if a whole row of them fits in BytesPerLine. A width of 13 at 4 bits
    // needs 52 bits, so 7 bytes pass and 6 do not. The products are 64-bit so that a large width
    // cannot overflow.
    if (result.status == STATUS_OK && (packed || bits == 24) && bitmap.Width > 0 &&
        int64_t(bitmap.Width) * bits <= int64_t(bitmap.BytesPerLine) * 8) {
        if (collector.rows.size() != size_t(bitmap.Height)) {
            result.problems += std::to_string(collector.rows.size()) + " rows for a height of " +
                               std::to_string(bitmap.Height) + "\n";
        }
        const uint8_t* table = nullptr;
        int32_t entries = 0;
        if (packed && bitmap.nColors > 0 && bitmap.hPalette != nullptr) {
            table = HostPaletteTable(bitmap.hPalette);
            entries = HostPaletteCount(bitmap.hPalette);
        }
        // The height is the number of rows received, not bitmap.Height, so a short load is still
        // compared without indexing past the collected rows.
        result.image = RgbImage(bitmap.Width, int32_t(collector.rows.size()));
        for (int32_t y = 0; y < result.image.height; ++y) {
            const auto& row = collector.rows[size_t(y)];
            for (int32_t x = 0; x < result.image.width; ++x) {
                if (bits == 24) {
                    const size_t at = size_t(x) * 3;
                    result.image.set(x, y, {row[at], row[at + 1], row[at + 2]});
                    continue;
                }
                const unsigned index = packed_index(row, x, bits);
                // With no palette table, entries is 0 and each packed pixel lands here. A bad
                // pixel gets its own line in problems and is not set in the image.
                if (table == nullptr || int32_t(index) >= entries) {
                    result.problems += "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                       ") index " + std::to_string(index) + " outside the " +
                                       std::to_string(entries) + "-entry palette\n";
                    continue;
                }
                // Entries are four bytes with blue first, so index 5 starts at byte 20 and the
                // order is reversed for the image.
                const uint8_t* entry = table + 4 * index;
                result.image.set(x, y, {entry[2], entry[1], entry[0]});
            }
        }
    } else if (result.status == STATUS_OK) {
        result.problems += "unexpected bitmap: " + std::to_string(bitmap.Width) + "x" +
                           std::to_string(bitmap.Height) + " at " + std::to_string(bits) +
                           " bits, " + std::to_string(bitmap.BytesPerLine) + " bytes per line\n";
    }
    // This must come after the pixel loop, which reads the palette through the bitmap's handle.
    // Failed loads pass through here as well.
    HostFreeBitmap(&bitmap);
    return result;
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// One save's conversion state; ConvertParam1 carries its address.
struct SaveSession {
    // The depth asked of the module; begin_convert refuses a different one.
    int32_t bits = 0;
    // Filled by begin_convert and lent to the module, so it is never freed on its own.
    BitmapDesc working{};
    // Entries are stored blue, green, red; those past the picture's palette stay zero.
    PaletteRecord palette{};
};

// The host's bitmap at the target depth, rows laid out as PCX plane lines.
void fill_bitmap(BitmapDesc& bitmap, const Picture& picture, int32_t bits) {
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        uint8_t* row = bitmap.pBits + size_t(y) * size_t(bitmap.BytesPerLine);
        for (int32_t x = 0; x < bitmap.Width; ++x) {
            if (bits == 24) {
                const Rgb c = picture.image.at(x, y);
                row[3 * size_t(x)] = c.r;  // planes 0, 1, 2 are red, green, blue to readers
                row[3 * size_t(x) + 1] = c.g;
                row[3 * size_t(x) + 2] = c.b;
                continue;
            }
            const size_t bit = size_t(x) * size_t(bits);
            // Several pixels share a byte, so each is ORed in and the row must start out zeroed.
            // Index 9 at x = 3 and 4 bits goes to byte 1 with shift 0, the low half. An index too
            // large for the depth would spill into its neighbour.
            row[bit / 8] |= uint8_t(picture.index(x, y) << (8 - bits - int(bit % 8)));
        }
    }
}

int32_t begin_convert(BitmapDesc* bitmap, BitmapDesc** working, int32_t bits,
                      ConvertOptionsRec* /*options*/, uint8_t** row_buffer, int32_t /*one*/,
                      uintptr_t param1, uintptr_t /*param2*/, PaletteRecord** palette) {
    auto& session = *reinterpret_cast<SaveSession*>(param1);
    // Checked before anything is allocated, and the output pointers are set only at the end, so a
    // refused call leaves nothing to release.
    if (bits != session.bits) return ERR_BITS_PER_PIXEL;
    // No conversion is needed: the working bitmap describes the same rows.
    session.working.Width = bitmap->Width;
    session.working.Height = bitmap->Height;
    session.working.BitsPerPixel = bitmap->BitsPerPixel;
    session.working.BytesPerLine = bitmap->BytesPerLine;
    session.working.XResolution = bitmap->XResolution;
    session.working.YResolution = bitmap->YResolution;
    // Holds one row. convert_rows copies BytesPerLine bytes into it, and end_convert frees it with
    // the matching HostFree.
    auto* buffer = static_cast<uint8_t*>(HostAlloc(uint32_t(bitmap->BytesPerLine)));
    if (buffer == nullptr) return ERR_NO_MEMORY;
    std::memset(buffer, 0, size_t(bitmap->BytesPerLine));
    *working = &session.working;
    *row_buffer = buffer;
    *palette = &session.palette;
    return 1;
}

int32_t convert_rows(BitmapDesc* bitmap, BitmapDesc* /*working*/, uint8_t* row_buffer,
                     int32_t row_index, int32_t one, uint32_t /*option_flags*/,
                     uintptr_t /*param1*/, uintptr_t /*param2*/, PaletteRecord* /*palette*/) {
    // Rows are handed over singly; 0 signals refusal where 1 signals success.
    if (row_index < 0 || row_index >= bitmap->Height || one != 1) return 0;
    std::memcpy(row_buffer, bitmap->pBits + size_t(row_index) * size_t(bitmap->BytesPerLine),
                size_t(bitmap->BytesPerLine));
    return 1;
}

int32_t end_convert(BitmapDesc* /*bitmap*/, BitmapDesc** working, ConvertOptionsRec* /*options*/,
                    uint8_t** row_buffer, PaletteRecord** palette) {
    // Only the row buffer was allocated. The working bitmap and the palette live in the
    // SaveSession, so their pointers are just cleared.
    HostFree(*row_buffer);
    *row_buffer = nullptr;
    *working = nullptr;
    *palette = nullptr;
    return 1;
}

// The host's probe during page placement: fltInfo of the module, reached
// again through dlopen (the procedure has no context argument).
int32_t probe_named_file(const char* name, FileInfo* info, int32_t, int32_t) {
    const int32_t handle = HostOpen(name, kOpenReadOnly, HOST_PERM_READ);
    if (handle < 0) return ERR_FILE_OPEN;
    // This value stands if the module has no info export or if an exception is caught below.
    int32_t status = ERR_FILE_FORMAT;
    try {
        // The module is scoped to the try block, so it is destroyed before the handle is closed.
        test::LoadedModule module;
        InfoRequest request{};
        request.hFile = handle;
        request.pFileInfo = info;
        request.nPage = 1;
        if (module.info != nullptr) status = module.info(&request);
    } catch (...) {
        // No exception may cross into the module's frames.
    }
    HostClose(handle);
    return status;
}

}  // namespace

int32_t save_picture(const test::LoadedModule& module, const std::string& path,
                     const Picture& picture, int32_t bits, Placement placement) {
    // A missing export is reported as ERR_FILE_FORMAT, the same code that delete_page uses for
    // this.
    if (module.save == nullptr) return ERR_FILE_FORMAT;
    BitmapDesc bitmap{};
    HostInitBitmap(&bitmap, picture.image.width, picture.image.height, bits);
    if (bitmap.nInitError != HOST_BITMAP_OK) return ERR_NO_MEMORY;
    bitmap.XResolution = 72;
    bitmap.YResolution = 72;
    fill_bitmap(bitmap, picture, bits);

    SaveSession session;
    session.bits = bits;
    // Colours are swapped from red-first to blue-first order, and entries beyond 256 are ignored.
    for (size_t i = 0; i < picture.palette.size() && i < 256; ++i) {
        session.palette.Entries[i][0] = picture.palette[i].b;
        session.palette.Entries[i][1] = picture.palette[i].g;
        session.palette.Entries[i][2] = picture.palette[i].r;
    }

    SaveRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &bitmap;
    request.nBitsPerPixel = bits;
    request.ConvertOptions.Flags = placement.convert_flags;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&session);
    request.SaveFlags = placement.save_flags;
    request.nPage = placement.page;
    request.InfoProc = &probe_named_file;
    request.BeginConvertProc = &begin_convert;
    request.EndConvertProc = &end_convert;
    request.ConvertRowsProc = &convert_rows;
    const int32_t status = module.save(&request);
    // The module reads pBits through convert_rows during the save, so the bitmap may be freed only
    // now.
    HostFreeBitmap(&bitmap);
    return status;
}

int32_t delete_page(const test::LoadedModule& module, const std::string& path, uint32_t page) {
    if (module.deletePage == nullptr) return ERR_FILE_FORMAT;
    DeleteRequest request{};
    request.pszFileName = path.c_str();
    request.nPage = page;
    return module.deletePage(&request);
}

}  // namespace pcxflt::interop
