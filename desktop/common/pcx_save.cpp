// Saving a picture as a PCX page, or as a page added to a DCX file,
// through the module and libpcxhost's ready conversion procedures.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "convert/raster/depth_policy.h"
#include "pcx_pages.h"

namespace pcxflt::desktop {
namespace {

// A saved page's edges are signed 16-bit fields: XMax = width - 1.
constexpr int32_t kMaxSide = 32768;

// InfoProc has no context argument: the module's fltInfo is kept where the
// save's probe finds it. One module serves the process, so it never changes.
std::atomic<int32_t (*)(InfoRequest*)> saveProbeEntry{nullptr};

// Stands in for a procedure that takes a file name, passing the name on with the stored info
// entry. save_page must store that entry before it calls the module.
int32_t save_probe(const char* name, FileInfo* info, int32_t /*zero1*/,
                   int32_t /*zero2*/) noexcept {
    return HostProbeFile(saveProbeEntry.load(), name, info);
}

}  // namespace

int32_t automatic_depth(const PictureView& picture) {
    using convert::is_black_or_white;
    // Packs a colour as red, green, blue from the top: {1, 2, 3} becomes 0x010203.
    const auto key = [](const Rgb& c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; };
    if (picture.channels == 1) {
        // The save keeps an indexed picture's palette and indices.
        bool blackWhite = true;
        for (int32_t i = 0; i < picture.colours; ++i) {
            blackWhite = blackWhite && is_black_or_white(key(picture.palette[i]));
        }
        return convert::automatic_depth_for_palette(static_cast<size_t>(picture.colours),
                                                    blackWhite);
    }
    // Distinct colours, as the save puts them (alpha onto white), counted
    // until there are more than a palette holds: a bit per 24-bit colour.
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    // The bit set has 2^18 words of 64 bits, which is 2^24 bits or 2 MiB, whatever the picture's
    // size.
    size_t distinct = 0;
    bool blackWhite = true;
    // Counting can stop one past the exact palette's limit, as a higher number would not change
    // the answer. The break below leaves only the row, and this condition then ends the outer
    // loop.
    for (int32_t y = 0; y < picture.height && distinct <= convert::kExactPaletteColours; ++y) {
        const uint8_t* p = picture.pixels + y * picture.stride;
        // No 24-bit colour has this value, so the first pixel of each row is looked up; after it,
        // runs of one colour skip the lookup.
        uint32_t previous = UINT32_MAX;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* px = p + x * picture.channels;
            Rgb c{px[0], px[1], px[2]};
            if (picture.channels == 4 && px[3] != 255) {
                const int a = px[3];
                const auto over = [a](int v) {
                    // Adding 127 rounds the division to the nearest value: black at alpha 128
                    // gives (0 + 32385 + 127) / 255 = 127. save_page blends with the same formula,
                    // and the two must stay alike or the colours counted here would differ from
                    // those written.
                    return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
                };
                c = Rgb{over(c.r), over(c.g), over(c.b)};
            }
            const uint32_t colour = key(c);
            if (colour == previous) continue;
            previous = colour;
            // The upper bits choose the word and the lower six the bit: 0x010203 is 66051, so word
            // 1032, bit 3.
            uint64_t& word = seen[colour >> 6];
            const uint64_t bit = uint64_t{1} << (colour & 63);
            if ((word & bit) != 0) continue;
            word |= bit;
            ++distinct;
            blackWhite = blackWhite && is_black_or_white(colour);
            if (distinct > convert::kExactPaletteColours) break;
        }
    }
    return convert::automatic_depth_for_colours(distinct, blackWhite);
}

Outcome save_page(const FilterModule& module, const std::string& path, const PictureView& picture,
                  int32_t depth, bool addPage) {
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels == nullptr) {
        return fail(Failure::BadOption, "an empty picture cannot be saved");
    }
    if (picture.width > kMaxSide || picture.height > kMaxSide) {
        return fail(Failure::BadOption, "PCX pages hold at most 32768 pixels a side");
    }
    // Resolved before the check below, so the module is never handed 0 and an automatic choice
    // passes the same test as a requested one.
    if (depth == 0) depth = automatic_depth(picture);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        return fail(Failure::BadOption, "PCX pages are saved at 1, 4, 8 or 24 bits per pixel");
    }
    // The working bitmap has 8 or 24 bits whatever depth is asked for. The reduction to that depth
    // is left to the conversion procedures given to the module in the request.
    const bool indexed = picture.channels == 1;

    BitmapDesc source{};
    // The field has 32 bits, so a larger limit is clamped. A plain cast would turn a limit of 2^32
    // into 0.
    source.nMaxPixels = static_cast<uint32_t>(std::min<uint64_t>(pixel_limit(), UINT32_MAX));
    HostInitBitmap(&source, picture.width, picture.height, indexed ? 8 : 24);
    if (source.Height <= 0 || source.pBits == nullptr) {
        // The cause is read out before the bitmap is freed.
        const bool tooLarge = source.nInitError == HOST_BITMAP_TOO_LARGE;
        HostFreeBitmap(&source);
        return tooLarge ? fail(Failure::TooLarge, "the picture has more pixels than the limit")
                        : fail(Failure::NoMemory, "out of memory");
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels + y * picture.stride;
        // Widened to 64 bits, since row number times stride can pass the 32-bit range in a large
        // picture.
        uint8_t* out = source.pBits + int64_t{y} * source.BytesPerLine;
        for (int32_t x = 0; x < picture.width; ++x) {
            if (indexed) {
                // An index without a colour is taken as entry 0.
                out[x] = in[x] < picture.colours ? in[x] : 0;
            } else if (picture.channels == 4 && in[4 * x + 3] != 255) {
                const int a = in[4 * x + 3];
                for (int c = 0; c < 3; ++c) {
                    out[3 * x + c] =
                        static_cast<uint8_t>((in[4 * x + c] * a + 255 * (255 - a) + 127) / 255);
                }
            } else {
                std::memcpy(out + 3 * x, in + picture.channels * x, 3);
            }
        }
    }
    if (indexed && picture.colours > 0) {
        uint8_t table[256 * 4] = {};
        // The table has room for 256 entries, and a byte index cannot reach further, so extra
        // colours are left out.
        const int32_t colours = std::min(picture.colours, 256);
        for (int32_t i = 0; i < colours; ++i) {
            // Palette entries go blue first with a zero fourth byte, while the RGB pixels copied
            // above keep red first.
            table[4 * i] = picture.palette[i].b;
            table[4 * i + 1] = picture.palette[i].g;
            table[4 * i + 2] = picture.palette[i].r;
        }
        source.hPalette = HostCreatePalette(table, colours);
        source.nColors = colours;
        if (source.hPalette == nullptr) {
            HostFreeBitmap(&source);
            return fail(Failure::NoMemory, "out of memory");
        }
    }
    source.XResolution = picture.xDpi;
    source.YResolution = picture.yDpi;

    // Must come before module.save, which is given save_probe as its InfoProc.
    saveProbeEntry.store(module.info);
    SaveRequest request{};
    request.pszFileName = path.c_str();
    request.pBitmap = &source;
    request.nBitsPerPixel = depth;
    request.ConvertOptions.Flags = addPage ? CONVERT_APPEND : 0;
    request.InfoProc = save_probe;
    request.BeginConvertProc = HostBeginConvert;
    request.ConvertRowsProc = HostConvertRows;
    request.EndConvertProc = HostEndConvert;
    const int32_t status = module.save(&request);
    // Freed before the status is examined, so each return below leaves nothing behind.
    HostFreeBitmap(&source);
    if (status == STATUS_OK) return {};
    if (status == ERR_NO_MEMORY) return fail(Failure::NoMemory, status_message(status));
    // In a save, this status is reported as the file growing too large; status_message would speak
    // of a missing palette.
    if (status == ERR_FILE_SEEK) {
        return fail(Failure::Io, "the file would grow past 2 GiB, the format's limit");
    }
    return fail(Failure::Io, status_message(status));
}

}  // namespace pcxflt::desktop
