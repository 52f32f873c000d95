/*
 * Turns probe, load, save and delete calls into single requests to the loaded module and hands
 * back what it produced as plain values that can be compared. A load gathers rows through a
 * callback into a local collector, then copies out the geometry and palette. A save works the
 * other way round: the module pulls rows and palette from a picture through conversion callbacks.
 * Most callbacks find their state through an integer that carries a pointer, but End and Info get
 * none, so Save has to set the two globals before it calls the module.
 */
#include "concurrency/real_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pcxflt/layout.h"

namespace pcxflt::concurrency {
namespace {

// ---- Loading -----------------------------------------------------------------

struct Rows {
    std::vector<Bytes> rows;
    bool outOfOrder = false;
};

// Copies BytesPerLine bytes, so any padding in the row becomes part of the compared result. A
// negative line length is taken as 0 and gives an empty row.
int32_t KeepRow(uintptr_t context, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t index,
                int32_t, uintptr_t) {
    auto& rows = *reinterpret_cast<Rows*>(context);
    // Rows must arrive as 0, 1, 2 and so on: with two rows kept, only index 2 fits. A skipped or
    // repeated index sets the flag for good, and Load then replaces the module's status.
    if (index != static_cast<int32_t>(rows.rows.size())) rows.outOfOrder = true;
    const auto length = static_cast<size_t>(std::max(bitmap->BytesPerLine, 0));
    rows.rows.emplace_back(row, row + length);
    return 1;
}

// ---- Saving: conversion procedures that copy rows already at the target depth ----

struct Conversion {
    const Picture* picture = nullptr;
    BitmapDesc caller{};
    BitmapDesc working{};
    PaletteRecord palette{};
    Bytes rowBuffer;
    int begins = 0;
    int ends = 0;
};

// EndConvertProc carries no parameter of the host's: each thread has at
// most one save running, so the thread finds its own conversion.
thread_local Conversion* g_conversion = nullptr;
// InfoProc has no parameter either; the module is the same for every thread
// and set before any thread starts.
std::atomic<const test::LoadedModule*> g_module{nullptr};

// The pointers handed out lead into the Conversion on Save's stack, so they are valid only until
// Save returns.
int32_t Begin(BitmapDesc*, BitmapDesc** working, int32_t, ConvertOptionsRec*, uint8_t** rowBuffer,
              int32_t, uintptr_t param1, uintptr_t, PaletteRecord** palette) {
    auto& c = *reinterpret_cast<Conversion*>(param1);
    ++c.begins;
    *working = &c.working;
    *rowBuffer = c.rowBuffer.data();
    *palette = &c.palette;
    return 1;
}

int32_t ConvertRows(BitmapDesc*, BitmapDesc*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                    uint32_t, uintptr_t param1, uintptr_t, PaletteRecord*) {
    auto& c = *reinterpret_cast<Conversion*>(param1);
    // An index outside the picture returns 0 and leaves the buffer untouched.
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= c.picture->rows.size()) return 0;
    const Bytes& row = c.picture->rows[static_cast<size_t>(rowIndex)];
    // Picture rows are unpadded (29 pixels at 1 bit take 4 bytes), so clearing first keeps the
    // bytes behind them zero. This relies on rowBuffer being the buffer Begin handed out.
    std::fill(c.rowBuffer.begin(), c.rowBuffer.end(), 0);
    std::copy(row.begin(), row.end(), rowBuffer);
    return 1;
}

int32_t End(BitmapDesc*, BitmapDesc**, ConvertOptionsRec*, uint8_t**, PaletteRecord**) {
    if (g_conversion != nullptr) ++g_conversion->ends;
    return 1;
}

// Needs g_module to be stored already, as Save does first.
int32_t Info(const char* name, FileInfo* info, int32_t, int32_t) {
    return HostProbeFile(g_module.load()->info, name, info);
}

int32_t PaddedRow(int32_t width, int32_t bits) {
    return static_cast<int32_t>(pcxflt_row_stride(width, bits));
}

}  // namespace

Probed RealHost::Probe(const std::string& path, uint32_t page) const {
    return test::ProbePage(module_, path, page);
}

Loaded RealHost::Load(const std::string& path, uint32_t page, int32_t readSize) const {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    Rows rows;
    LoadRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &bitmap;
    request.pfnCallback = &KeepRow;
    request.pCallbackContext = reinterpret_cast<uintptr_t>(&rows);
    request.nPage = page;
    request.nReadSize = readSize;
    Loaded loaded;
    loaded.status = module_.load(&request);
    if (rows.outOfOrder) loaded.status = -1000;  // no status of the module's
    loaded.width = bitmap.Width;
    loaded.height = bitmap.Height;
    loaded.bits = bitmap.BitsPerPixel;
    loaded.colors = bitmap.nColors;
    loaded.rows = std::move(rows.rows);
    // The table is copied before the bitmap is freed, at 4 bytes an entry: 256 colours give 1024
    // bytes. Without a palette it stays empty.
    if (bitmap.hPalette != nullptr) {
        const uint8_t* table = HostPaletteTable(bitmap.hPalette);
        const int32_t count = HostPaletteCount(bitmap.hPalette);
        if (table != nullptr && count > 0) loaded.table.assign(table, table + 4 * count);
    }
    HostFreeBitmap(&bitmap);
    return loaded;
}

int32_t RealHost::Save(const std::string& path, const Picture& picture, Placement placement) const {
    g_module.store(&module_);
    Conversion c;
    c.picture = &picture;
    const auto height = static_cast<int32_t>(picture.rows.size());
    // Both descriptors share size and depth because the rows need no conversion; only the working
    // one is given a resolution.
    for (BitmapDesc* bitmap : {&c.caller, &c.working}) {
        bitmap->Width = picture.width;
        bitmap->Height = height;
        bitmap->BitsPerPixel = picture.bits;
        bitmap->BytesPerLine = PaddedRow(picture.width, picture.bits);
    }
    c.working.XResolution = 300;
    c.working.YResolution = 150;
    for (int i = 0; i < 256; ++i) {
        // Reverses red, green, blue into blue, green, red: (1, 3, 254) is stored as 254, 3, 1.
        c.palette.Entries[i][0] = picture.palette[i][2];
        c.palette.Entries[i][1] = picture.palette[i][1];
        c.palette.Entries[i][2] = picture.palette[i][0];
    }
    // Room for the padded row and for the even plane line the filter codes.
    c.rowBuffer.assign(static_cast<size_t>(c.working.BytesPerLine) + 4, 0);

    SaveRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &c.caller;
    request.nBitsPerPixel = picture.bits;
    request.ConvertOptions.Flags = placement.convertFlags;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&c);
    request.SaveFlags = placement.saveFlags;
    request.nPage = placement.page;
    request.InfoProc = &Info;
    request.BeginConvertProc = &Begin;
    request.EndConvertProc = &End;
    request.ConvertRowsProc = &ConvertRows;
    // Set only around the call, because c dies with this frame and a later End on this thread must
    // not reach it.
    g_conversion = &c;
    const int32_t status = module_.save(&request);
    g_conversion = nullptr;
    // The bracket is part of the result: exactly one EndConvertProc.
    if (c.begins != 1 || c.ends != 1) return -1001;
    return status;
}

int32_t RealHost::Delete(const std::string& path, uint32_t page) const {
    DeleteRequest request{path.c_str(), page};
    return module_.deletePage(&request);
}

}  // namespace pcxflt::concurrency
