// PCX pages for the archive tests, and the peer programs around them.
#include "archive_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/pcx_builder.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::DcxBuilder;
using ::pcxflt::test::PcxBuilder;

// A 3 x 5 "font": every character cell of a text page shows one of these
// glyphs, picked from the cell's position, drawn 4 pixels to a dot.
constexpr uint16_t kGlyphs[] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249,
                                0x7BEF, 0x7BCF, 0x2BED, 0x6BAE, 0x7927, 0x6B6E, 0x79E7, 0x79E4};
// A glyph covers 12 x 20 pixels (3 x 5 dots of 4), so an 18-pixel cell leaves 6 blank columns
// beside it and a 40-pixel pitch leaves 20 blank rows below.
constexpr int kDot = 4;
constexpr int kCellWidth = 18;
constexpr int kLinePitch = 40;

// Ink depends on the position alone, so a page comes out the same each time. The margin test comes
// first, which keeps the offsets divided below at 0 or more.
bool text_ink(int32_t x, int32_t y) {
    constexpr int32_t kMargin = 96;
    if (x < kMargin || y < kMargin) return false;
    const int32_t cx = (x - kMargin) / kCellWidth;
    const int32_t cy = (y - kMargin) / kLinePitch;
    const int32_t gx = (x - kMargin) % kCellWidth / kDot;
    const int32_t gy = (y - kMargin) % kLinePitch / kDot;
    if (gx >= 3 || gy >= 5) return false;  // the gaps between letters and lines
    // Words of 2 to 9 letters, lines of different lengths.
    const int32_t seed = cx * 7 + cy * 13;
    // Row 0 may run through cell 80 and row 16 through cell 64, then the limits repeat. A glyph in
    // cell 80 ends at pixel 96 + 80 * 18 + 12 = 1548, inside a 1728-wide fax page.
    if (seed % 11 == 0 || cx > 80 - cy % 17) return false;
    const uint16_t glyph = kGlyphs[(cx * 5 + cy * 3) % 16];
    // Dots run row by row from bit 14 (top left) to bit 0 (bottom right): gx 1, gy 2 reads bit 14
    // - 7 = 7.
    return (glyph >> (14 - (gy * 3 + gx))) & 1;
}

// Unless the page is a fax, the palette must not be empty, or the remainder divides by zero;
// callers handle 24-bit pages before coming here.
int index_at(const PageSpec& s, int32_t x, int32_t y) {
    const int entries = static_cast<int>(s.palette.size());
    if (std::string(s.name).starts_with("Fax")) return text_ink(x, y) ? 0 : 1;  // black is 0
    // With 16 entries, x 2 and y 3 give 6 + 15 + 6 = 27, so index 11.
    return (x * 3 + y * 5 + (x * y) % 7) % entries;
}

int bytes_per_line(const PageSpec& s, int bitsPerPlane) {
    // 37 pixels of 1 bit round up to 5 bytes, which the next line pads to 6.
    const int bytes = (s.width * bitsPerPlane + 7) / 8;
    return bytes + bytes % 2;  // PCX lines are even
}

// Reads until the write ends are closed, then closes fd itself. An error other than an interrupted
// read ends it with the text so far.
std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

Colour spec_colour(const PageSpec& s, int32_t x, int32_t y) {
    if (s.bits == 24) {
        // The casts wrap at 256: x 30, y 0 gives red 270 - 256 = 14.
        return Colour{static_cast<uint8_t>(x * 9 + y), static_cast<uint8_t>(y * 7 + 3),
                      static_cast<uint8_t>((x * y) % 251)};
    }
    return s.palette[static_cast<size_t>(index_at(s, x, y))];
}

Bytes pcx_page(const PageSpec& s) {
    const int bitsPerPlane = s.bits == 2 ? 2 : (s.bits == 8 || s.bits == 24) ? 8 : 1;
    const int planes = s.bits == 4 ? 4 : s.bits == 24 ? 3 : 1;
    const int lineBytes = bytes_per_line(s, bitsPerPlane);
    PcxBuilder b;
    b.Size(s.width, s.height)
        .Dpi(s.xDpi, s.yDpi)
        .BitsPerPixel(static_cast<uint8_t>(bitsPerPlane))
        .NPlanes(static_cast<uint8_t>(planes))
        .BytesPerLine(static_cast<int16_t>(lineBytes));
    if (s.bits <= 4) {
        for (size_t i = 0; i < s.palette.size(); ++i) {
            b.ColorMapEntry(static_cast<int>(i), s.palette[i].r, s.palette[i].g, s.palette[i].b);
        }
    }
    // One entry per plane line, with a row's planes together: a 24-bit page gives red, green and
    // blue of row 0, then those of row 1.
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int p = 0; p < planes; ++p) {
            // Must start as zeros, because packed pixels are ORed in; it also leaves the padding
            // 0.
            Bytes line(static_cast<size_t>(lineBytes), 0);
            for (int32_t x = 0; x < s.width; ++x) {
                if (s.bits == 24) {
                    const Colour c = spec_colour(s, x, y);
                    line[static_cast<size_t>(x)] = p == 0 ? c.r : p == 1 ? c.g : c.b;
                    continue;
                }
                const int index = index_at(s, x, y);
                // Plane p takes bit p of the index: index 10 (binary 1010) puts 0, 1, 0, 1 in
                // planes 0 to 3.
                const int value = s.bits == 4 ? (index >> p) & 1 : index;
                const int bit = x * bitsPerPlane;
                // The leftmost pixel takes the highest bits: at 2 bits, x 5 starts at bit 10, so
                // it goes in byte 1, shifted left by 8 - 2 - 2 = 4.
                line[static_cast<size_t>(bit / 8)] |=
                    static_cast<uint8_t>(value << (8 - bitsPerPlane - bit % 8));
            }
            lines.push_back(std::move(line));
        }
    }
    b.Rows(lines);
    if (s.bits == 8) {
        Bytes rgb;
        for (const Colour& c : s.palette) rgb.insert(rgb.end(), {c.r, c.g, c.b});
        rgb.resize(768, 0);
        b.TrailingPalette(rgb);
    }
    return b.Build();
}

Bytes dcx_of(const std::vector<PageSpec>& specs) {
    DcxBuilder dcx;
    for (const PageSpec& s : specs) dcx.Page(pcx_page(s));
    return dcx.Build();
}

std::vector<PageSpec> every_page_kind() {
    std::vector<Colour> grey16, grey256, shuffled, colours256;
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<uint8_t>(i * 17);
        grey16.push_back({v, v, v});
    }
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        grey256.push_back({v, v, v});
        // An odd multiplier has no factor in common with 256, so no level repeats: 1 gives 167, 2
        // gives 334 - 256 = 78.
        const auto w = static_cast<uint8_t>((i * 167) % 256);  // every level, out of order
        shuffled.push_back({w, w, w});
    }
    // Tests pick kinds by position (0 and 9, for example), so reordering the list changes what
    // they cover.
    return {
        {"BlackWhite", 1, 37, 23, 204, 196, {kBlack, kWhite}},
        {"WhiteBlack", 1, 41, 17, 200, 100, {kWhite, kBlack}},
        {"TwoColours", 1, 29, 11, 300, 300, {{20, 30, 120}, {250, 220, 40}}},
        {"FourColours", 2, 13, 9, 72, 72, test_palette(4)},
        {"SixteenColours", 4, 45, 13, 150, 75, test_palette(16)},
        {"SixteenGreys", 4, 19, 15, 96, 96, grey16},
        {"Colours256", 8, 33, 21, 96, 96, test_palette(256)},
        {"Greys256", 8, 31, 7, 0, 0, grey256},
        {"ShuffledGreys", 8, 23, 9, 120, 120, shuffled},
        {"TrueColour", 24, 27, 19, 300, 150, {}},
    };
}

// The name matters: index_at draws text for names starting with "Fax" and uses index 0 for ink, so
// black must come first in the palette.
PageSpec fax_page(int16_t height) {
    return {"Fax", 1, 1728, height, 204, 196, {kBlack, kWhite}};
}

Picture decoded_page(const TempDir& dir, const std::string& file, uint32_t page) {
    // Named by page number alone, so a later call for the same page of another file reuses the
    // name; the picture is read before returning.
    const std::string png = dir.file("decoded-" + std::to_string(page) + ".png");
    run_ok({"-q", "convert", "--page", std::to_string(page), file, png});
    return read_png(png);
}

PeerResult run_peer(const std::vector<std::string>& argv) {
    PeerResult result;
    int out[2];
    int err[2];
    if (pipe(out) != 0) return result;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    // Built before the fork, so the child has only descriptors to arrange before execvp. The
    // pointers refer into copy, which must stay unchanged until then.
    std::vector<char*> cargv;
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execvp(cargv[0], cargv.data());
        // Reached only if execvp fails; _exit leaves the parent's buffered output and exit
        // handlers alone, and the caller sees exit code 127.
        _exit(127);
    }
    // The parent must drop its write ends, or read_all would never see the end of the output.
    close(out[1]);
    close(err[1]);
    // Both pipes are drained at once: read in turn, a child filling the second would block while
    // the parent waited on the first.
    std::thread errors([&] { result.err = read_all(err[0]); });
    result.out = read_all(out[0]);
    errors.join();
    int status = 0;
    // A failed fork or a child ended by a signal leaves exit_code at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

PeerResult run_peer_ok(const std::vector<std::string>& argv) {
    PeerResult r = run_peer(argv);
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    // EXPECT does not stop the test, so callers still get whatever output there was.
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
    return r;
}

std::vector<PdfImage> pdf_images(const std::string& pdf) {
    std::vector<PdfImage> images;
    std::istringstream lines(run_peer_ok({"pdfimages", "-list", pdf}).out);
    std::string line;
    // Skips the column titles and the rule beneath them.
    for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
    }
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        PdfImage image;
        std::string num, type, comp, interp, object, id;
        row >> image.page >> num >> type >> image.width >> image.height >> image.colour >> comp >>
            image.bits >> image.encoding >> interp >> object >> id >> image.xPpi >> image.yPpi;
        // A row that is too short or has a word where a number belongs is dropped.
        if (row) images.push_back(image);
    }
    return images;
}

std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& pdf) {
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(run_peer_ok({"pdfinfo", "-f", "1", "-l", "100000", pdf}).out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("Page ") || line.find(" size: ") == std::string::npos) continue;
        // 7 is the length of " size: ", so the row starts at the width, as in "612 x 792 pts".
        std::istringstream row(line.substr(line.find(" size: ") + 7));
        double w = 0, h = 0;
        std::string times;
        row >> w >> times >> h;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

}  // namespace pcxflt::tool_test
