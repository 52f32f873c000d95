/*
 * Checks a PCX file against a reference PPM, pixel by pixel, with a small decoder of its own. Both
 * files are read whole; the PPM header gives the expected size, and the PCX header gives the
 * layout by which the codes are unpacked into one buffer of plane lines. Each pixel is then taken
 * from that buffer, through the palette if it is an index, and compared. The check stops at the
 * first difference. The result is 0 for a match, 1 for a different size or pixel, and 2 when a
 * file cannot be read, is not supported or ends too early.
 */
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "samples.h"

namespace pcxflt::samples {
namespace {

using Bytes = std::vector<uint8_t>;

// An empty file still gives true, with no bytes, so callers must test the length before they
// index.
bool read_file(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), what);
    return 2;
}

// A binary PPM of maxval 255: its size and where the pixels start.
struct Ppm {
    int64_t width = 0, height = 0;
    size_t pixels = 0;
};

// Reads width, height and maxval, then requires that the pixels they promise are really there, so
// the comparison can index them without further tests.
bool parse_ppm(const Bytes& bytes, Ppm& ppm) {
    size_t at = 2;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
    int64_t fields[3] = {0, 0, 0};
    for (int64_t& field : fields) {
        // Whitespace and '#' comments may alternate before a number. A comment is skipped up to
        // its newline, which the next round takes as whitespace.
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
        while (at < bytes.size() && std::isdigit(bytes[at]))
            field = field * 10 + (bytes[at++] - '0');
    }
    // Exactly one byte separates the maxval from the pixels. For "P6\n2 1\n255\n" the digits end
    // at offset 10, so the pixels start at 11 and the file needs at least 17 bytes.
    ppm = {fields[0], fields[1], at + 1};
    return fields[2] == 255 &&
           bytes.size() >= ppm.pixels + static_cast<size_t>(ppm.width * ppm.height * 3);
}

// Low byte first: 80 02 reads as 640. The caller must make sure that at + 1 is inside the buffer.
uint16_t le16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The page's plane lines, decoded as most readers do: a run may go on
// across the end of a line.
bool decode(const Bytes& file, size_t lineBytes, size_t lines, Bytes& out) {
    out.assign(lineBytes * lines, 0);
    // The codes begin right behind the 128-byte header.
    size_t at = 128;
    size_t produced = 0;
    while (produced < out.size()) {
        if (at >= file.size()) return false;
        uint8_t value = file[at++];
        size_t count = 1;
        // Both top bits set mark a run: the low six bits are its count and the next byte its
        // value, so C5 07 gives five bytes of 07. A count of 0 uses up two bytes of input and
        // writes nothing.
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3F;
            if (at >= file.size()) return false;
            value = file[at++];
        }
        // The second test cuts off a run that goes past the last line of the page.
        for (; count > 0 && produced < out.size(); --count) out[produced++] = value;
    }
    return true;
}

}  // namespace

int check_pcx(const std::string& pcxPath, const std::string& ppmPath) {
    Bytes pcx, ref;
    if (!read_file(pcxPath, pcx)) return fail("cannot read", pcxPath);
    if (!read_file(ppmPath, ref)) return fail("cannot read", ppmPath);
    Ppm ppm;
    if (!parse_ppm(ref, ppm)) return fail("not a binary PPM of maxval 255", ppmPath);
    // The length test comes first because the fields below are read from fixed offsets in the
    // header.
    if (pcx.size() < 128 || pcx[0] != 10) return fail("not a PCX file", pcxPath);

    const int bits = pcx[3];
    const int planes = pcx[65];
    // The window's corners are inclusive, hence the + 1: 0 to 639 is 640 pixels.
    const int64_t width = int64_t{le16(pcx, 8)} - le16(pcx, 4) + 1;
    const int64_t height = int64_t{le16(pcx, 10)} - le16(pcx, 6) + 1;
    const size_t bpl = le16(pcx, 66);
    if (width != ppm.width || height != ppm.height) {
        std::fprintf(stderr, "%s: %lld x %lld, expected %lld x %lld\n", pcxPath.c_str(),
                     static_cast<long long>(width), static_cast<long long>(height),
                     static_cast<long long>(ppm.width), static_cast<long long>(ppm.height));
        return 1;
    }
    // With more than three 8-bit planes, the first three are taken as red, green and blue and the
    // rest are ignored.
    const bool truecolour = bits == 8 && planes >= 3;
    const bool indexed = (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
                         (bits == 1 && planes >= 2 && planes <= 4);
    if (!truecolour && !indexed) return fail("layout not read by this checker", pcxPath);
    // Keeps the pixel lookups inside their own plane line. Ten 1-bit pixels need 10 bits, so a bpl
    // of 2 passes and 1 does not.
    if (bpl * 8 < static_cast<size_t>(width * bits)) return fail("BytesPerLine too small", pcxPath);

    // Palette: 256 colours after the marker at the end, else the header's 16.
    const uint8_t* palette = pcx.data() + 16;
    if (bits == 8 && planes == 1) {
        // The trailer is a marker byte and 256 * 3 bytes of colour, 769 in all, found by counting
        // back from the end. The size test keeps it from overlapping the header.
        if (pcx.size() < 128 + 769 || pcx[pcx.size() - 769] != 0x0C) {
            return fail("no 256-colour palette", pcxPath);
        }
        palette = pcx.data() + pcx.size() - 768;
    }

    Bytes data;
    if (!decode(pcx, bpl * static_cast<size_t>(planes), static_cast<size_t>(height), data)) {
        return fail("data ends before the last row", pcxPath);
    }
    const uint8_t* want = ref.data() + ppm.pixels;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row =
            data.data() + static_cast<size_t>(y) * bpl * static_cast<size_t>(planes);
        for (int64_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            if (truecolour) {
                // A row's planes lie one after another, so the samples of pixel x are bpl bytes
                // apart.
                for (size_t p = 0; p < 3; ++p) rgb[p] = row[p * bpl + static_cast<size_t>(x)];
            } else {
                int index = 0;
                if (planes == 1) {
                    const int64_t bit = x * bits;
                    // High bits come first. At 2 bits, x = 5 gives bit 10: byte 1, shift 4, mask
                    // 3.
                    index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                } else {
                    for (int p = 0; p < planes; ++p) {
                        // Plane p supplies bit p of the index, with the leftmost pixel in the top
                        // bit. For x = 10 that is bit 5 of byte 1 in each plane; set in planes 0
                        // and 2 only, it gives index 5.
                        index |= ((row[static_cast<size_t>(p) * bpl + static_cast<size_t>(x / 8)] >>
                                   (7 - x % 8)) &
                                  1)
                                 << p;
                    }
                }
                // Below 8 bits an index is at most 15, so the header's 16 entries cover it.
                for (int c = 0; c < 3; ++c) rgb[c] = palette[3 * index + c];
            }
            const uint8_t* w = want + static_cast<size_t>((y * width + x) * 3);
            if (rgb[0] != w[0] || rgb[1] != w[1] || rgb[2] != w[2]) {
                std::fprintf(stderr,
                             "%s: pixel (%lld, %lld) is %02X%02X%02X, expected %02X%02X%02X\n",
                             pcxPath.c_str(), static_cast<long long>(x), static_cast<long long>(y),
                             rgb[0], rgb[1], rgb[2], w[0], w[1], w[2]);
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace pcxflt::samples
