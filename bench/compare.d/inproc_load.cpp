// pcxflt_inproc: one page loaded in process, timed, then checked against
// the reference PPM. Prints the seconds of the timed load.
//   pcxflt_inproc pcxflt MODULE FILE REFERENCE.ppm
//   pcxflt_inproc freeimage FILE REFERENCE.ppm   (built when FreeImage is there)
// The module runs through the real host library: HostInitBitmap storage,
// a callback that stores each row, nothing written. FreeImage loads the
// same file into its own bitmap. A first untimed load warms the page cache
// and the allocator for both alike.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcxflt/filter.h"
#include "pcxflt/host.h"

#ifdef PCXFLT_WITH_FREEIMAGE
#include <FreeImage.h>
#endif

namespace {

// Pixels are packed as red, green, blue with no padding, top row first. Both comparisons index rgb
// by that rule, at 3 * (y * width + x).
struct Reference {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Accepts only a P6 file of maxval 255. The header is read with formatted extraction, so a '#'
// comment in it fails the read and the file is refused.
bool read_ppm(const char* path, Reference& ref) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> ref.width >> ref.height >> maxval;
    // Extraction stops right after the maxval, so the one whitespace byte before the pixels has to
    // be taken by hand. Left in place, it would shift every sample by one byte.
    in.get();
    if (!in || magic != "P6" || maxval != 255) return false;
    ref.rgb.resize(static_cast<size_t>(ref.width) * static_cast<size_t>(ref.height) * 3);
    in.read(reinterpret_cast<char*>(ref.rgb.data()), static_cast<std::streamsize>(ref.rgb.size()));
    // A file with fewer pixels than its header promises sets the fail state in read and gives
    // false here.
    return static_cast<bool>(in);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the failure code itself, so callers can report and leave in one statement. Messages go
// to stderr, which leaves stdout to the time.
int wrong(const char* what) {
    std::fprintf(stderr, "pcxflt_inproc: %s\n", what);
    return 1;
}

// --- the module through the host library ---------------------------------

int32_t store_row(uintptr_t, BitmapDesc* bitmap, uint8_t* row, int32_t, int32_t rowIndex, int32_t,
                  uintptr_t) noexcept {
    // The destination comes from rowIndex, not from a running pointer, so the result does not
    // depend on the order in which rows arrive. A full stride is copied, so row must hold
    // BytesPerLine bytes.
    const auto stride = static_cast<size_t>(bitmap->BytesPerLine);
    std::memcpy(bitmap->pBits + static_cast<size_t>(rowIndex) * stride, row, stride);
    return 1;
}

using LoadFn = int32_t (*)(LoadRequest*);

// Both the warming load and the timed load come through here, so they make the same request. The
// descriptor is overwritten first; a caller must have released an earlier bitmap with
// HostFreeBitmap, or its storage can no longer be reached.
int32_t load_once(LoadFn load, const char* file, BitmapDesc& bitmap) {
    bitmap = BitmapDesc{};
    bitmap.BitsPerPixel = 8;
    LoadRequest request{};
    request.pszFileName = file;
    request.pBitmap = &bitmap;
    request.pfnCallback = store_row;
    request.nPage = 1;
    request.nReadSize = 256 * 1024;
    return load(&request);
}

// Compares sizes first, which keeps the pixel loop inside the reference. A 24-bit row is compared
// as stored, red first; other depths are looked up in the palette table.
bool same_as_reference(const BitmapDesc& b, const Reference& ref) {
    if (b.Width != ref.width || b.Height != ref.height) return false;
    const uint8_t* table = b.hPalette ? HostPaletteTable(b.hPalette) : nullptr;
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.pBits + static_cast<size_t>(y) * static_cast<size_t>(b.BytesPerLine);
        const uint8_t* want = ref.rgb.data() + static_cast<size_t>(y) * ref.width * 3;
        for (int x = 0; x < b.Width; ++x) {
            uint8_t rgb[3];
            if (b.BitsPerPixel == 24) {
                std::memcpy(rgb, row + 3 * x, 3);
            } else {
                const int bits = b.BitsPerPixel;
                const int bit = x * bits;
                // Pixels are packed from the high bits down. At 4 bits, x = 3 gives bit 12: byte
                // 1, shift 0, the low nibble. At 8 bits the shift is 0 and the mask 255, so the
                // index is the byte itself.
                const int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                // An indexed bitmap without a palette cannot be turned into colours, so it counts
                // as a mismatch.
                if (table == nullptr) return false;
                // Table entries are four bytes with blue first, the reverse of the reference; the
                // fourth byte is not looked at.
                rgb[0] = table[4 * index + 2];
                rgb[1] = table[4 * index + 1];
                rgb[2] = table[4 * index];
            }
            if (std::memcmp(rgb, want + 3 * x, 3) != 0) return false;
        }
    }
    return true;
}

// The first load warms up and is checked against the reference, and only if it is right does the
// second one run under the clock. A time is printed only when both succeeded.
int run_pcxflt(const char* module, const char* file, const Reference& ref) {
    void* handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return wrong(dlerror());
    const auto load = reinterpret_cast<LoadFn>(dlsym(handle, "fltLoad"));
    if (load == nullptr) return wrong("the module has no fltLoad");
    BitmapDesc bitmap{};
    if (load_once(load, file, bitmap) != STATUS_OK) return wrong("fltLoad failed");
    const bool right = same_as_reference(bitmap, ref);
    HostFreeBitmap(&bitmap);
    if (!right) return wrong("the module's pixels differ from the reference");
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = load_once(load, file, bitmap);
    // The clock is read before the bitmap is freed and the status tested, so neither is part of
    // the figure.
    const double elapsed = seconds_since(start);
    HostFreeBitmap(&bitmap);
    if (status != STATUS_OK) return wrong("fltLoad failed");
    std::printf("%.6f\n", elapsed);
    return 0;
}

#ifdef PCXFLT_WITH_FREEIMAGE
// Converting to 24 bits lets one loop serve each depth. The conversion yields a bitmap of its own,
// which is unloaded here; dib stays with the caller.
bool freeimage_matches(FIBITMAP* dib, const Reference& ref) {
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(dib);
    if (rgb == nullptr) return false;
    bool same = static_cast<int>(FreeImage_GetWidth(rgb)) == ref.width &&
                static_cast<int>(FreeImage_GetHeight(rgb)) == ref.height;
    for (int y = 0; same && y < ref.height; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* row = FreeImage_GetScanLine(rgb, ref.height - 1 - y);
        const uint8_t* want = ref.rgb.data() + static_cast<size_t>(y) * ref.width * 3;
        for (int x = 0; x < ref.width && same; ++x) {
            // FreeImage's channel order depends on the platform, so the samples are picked by its
            // FI_RGBA offsets and not by fixed positions.
            same = row[3 * x + FI_RGBA_RED] == want[3 * x] &&
                   row[3 * x + FI_RGBA_GREEN] == want[3 * x + 1] &&
                   row[3 * x + FI_RGBA_BLUE] == want[3 * x + 2];
        }
    }
    FreeImage_Unload(rgb);
    return same;
}

// Follows the same steps as run_pcxflt: load, compare, unload, then a second load under the clock.
int run_freeimage(const char* file, const Reference& ref) {
    FreeImage_Initialise(FALSE);
    FIBITMAP* dib = FreeImage_Load(FIF_PCX, file, 0);
    if (dib == nullptr) return wrong("FreeImage cannot load the file");
    const bool right = freeimage_matches(dib, ref);
    FreeImage_Unload(dib);
    if (!right) return wrong("FreeImage's pixels differ from the reference");
    const auto start = std::chrono::steady_clock::now();
    dib = FreeImage_Load(FIF_PCX, file, 0);
    // As with the module, the time is taken before the result is tested or unloaded.
    const double elapsed = seconds_since(start);
    if (dib == nullptr) return wrong("FreeImage cannot load the file");
    FreeImage_Unload(dib);
    FreeImage_DeInitialise();
    std::printf("%.6f\n", elapsed);
    return 0;
}
#endif

}  // namespace

// Exit codes: 0 with the time on stdout, 1 for a failed load or a mismatch, 2 for wrong arguments.
// The reference is read before either loader starts, so it never falls into the timed part.
int main(int argc, char** argv) {
    // This list leaves out the program name, so args[0] is argv[1].
    const std::vector<std::string> args(argv + 1, argv + argc);
    Reference ref;
    if (args.size() == 4 && args[0] == "pcxflt") {
        if (!read_ppm(argv[4], ref)) return wrong("cannot read the reference PPM");
        return run_pcxflt(argv[2], argv[3], ref);
    }
#ifdef PCXFLT_WITH_FREEIMAGE
    if (args.size() == 3 && args[0] == "freeimage") {
        if (!read_ppm(argv[3], ref)) return wrong("cannot read the reference PPM");
        return run_freeimage(argv[2], ref);
    }
#endif
    std::fputs("usage: pcxflt_inproc pcxflt MODULE FILE REF.ppm | freeimage FILE REF.ppm\n",
               stderr);
    return 2;
}
