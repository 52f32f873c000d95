/*
 * Builds PCX and DCX files in memory from pixel formulas and gets the pixels or depths to compare
 * them with by running pcxtool as a child process. The page builders compute indices or channel
 * bytes, pack them into plane lines and hand those to PcxBuilder; the book builders wrap finished
 * pages with DcxBuilder. The size and dpi tables are written by hand, so a change to a builder's
 * arguments must be repeated there. The pcxtool helpers put their files in the caller's scratch
 * directory under fixed names, so a later call there can replace an earlier result.
 */
#include "desktop_fixtures.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;

#ifndef PCXTOOL_PATH
#error "PCXTOOL_PATH: the pcxtool binary of this build"
#endif

namespace pcxflt::desktop_test {
namespace {

using test::DcxBuilder;
using test::PcxBuilder;

// Every pixel's index or colour follows from x and y, so shifted or
// repeated rows show in a comparison.
int index_at(int x, int y, int colours) {
    return (x * 3 + y * 7 + x * y) % colours;
}
uint8_t channel_at(int x, int y, int c) {
    switch (c) {
        case 0: return static_cast<uint8_t>(x * 5 + y);
        case 1: return static_cast<uint8_t>((y * 3) ^ x);
        default: return static_cast<uint8_t>(x * y + 200);
    }
}

// Rounds up to the next even number, since PCX lines take an even number of bytes: 5 gives 6, and
// 6 stays 6.
int even(int n) {
    return n + (n & 1);
}

// One plane line of `bits`-bit pixels packed from the most significant bit.
Bytes pack(const std::vector<int>& values, int bits, int lineBytes) {
    Bytes line(static_cast<size_t>(lineBytes), 0);
    for (size_t x = 0; x < values.size(); ++x) {
        const size_t bit = x * static_cast<size_t>(bits);
        // With 2-bit pixels, x = 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. This
        // needs a depth that divides 8, so that no pixel crosses a byte, and values that fit the
        // depth, or they would spill into the neighbouring pixel.
        line[bit / 8] |= static_cast<uint8_t>(values[x] << (8 - bits - static_cast<int>(bit % 8)));
    }
    return line;
}

// A page of indices in one plane of `bits` bits or in `planes` 1-bit planes.
PcxBuilder indexed_page(int width, int height, int bits, int planes, int colours) {
    const int perPlaneBits = planes > 1 ? 1 : bits;
    // At 37 pixels of 1 bit this is (37 + 7) / 8 = 5 bytes, made even as 6. The padding stays
    // zero.
    const int lineBytes = even((width * perPlaneBits + 7) / 8);
    PcxBuilder page;
    page.BitsPerPixel(static_cast<uint8_t>(perPlaneBits))
        .NPlanes(static_cast<uint8_t>(planes))
        .Size(static_cast<int16_t>(width), static_cast<int16_t>(height))
        .BytesPerLine(static_cast<int16_t>(lineBytes))
        .Dpi(150, 75);
    // The header holds 16 colours at most, so a 256-colour page fills these and needs its own
    // trailing palette. The largest values, at i = 15, are 243 and 225, so nothing wraps.
    for (int i = 0; i < 16 && i < colours; ++i) {
        page.ColorMapEntry(i, static_cast<uint8_t>(i * 16 + 3), static_cast<uint8_t>(250 - i * 9),
                           static_cast<uint8_t>(i * i));
    }
    std::vector<Bytes> lines;
    for (int y = 0; y < height; ++y) {
        std::vector<int> row(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = index_at(x, y, colours);
        if (planes == 1) {
            lines.push_back(pack(row, bits, lineBytes));
            continue;
        }
        for (int p = 0; p < planes; ++p) {
            std::vector<int> plane(row.size());
            // Plane 0 takes the lowest bit of the index: index 5 in three planes gives 1, 0, 1.
            // The planes of one row follow each other before the next row starts.
            for (size_t x = 0; x < row.size(); ++x) plane[x] = (row[x] >> p) & 1;
            lines.push_back(pack(plane, 1, lineBytes));
        }
    }
    page.Rows(lines);
    return page;
}

// Lines go out row by row, and within a row plane by plane. Each group of nine pixels starts with
// four equal bytes and goes on with five computed ones; a fourth plane is 255 throughout.
PcxBuilder colour_page(int width, int height, int planes) {
    const int lineBytes = even(width);
    PcxBuilder page;
    page.BitsPerPixel(8)
        .NPlanes(static_cast<uint8_t>(planes))
        .Size(static_cast<int16_t>(width), static_cast<int16_t>(height))
        .BytesPerLine(static_cast<int16_t>(lineBytes))
        .Dpi(300, 300);
    std::vector<Bytes> lines;
    for (int y = 0; y < height; ++y) {
        for (int p = 0; p < planes; ++p) {
            Bytes line(static_cast<size_t>(lineBytes), 0);
            for (int x = 0; x < width; ++x) {
                // A run now and then, so that the codes hold runs too.
                line[static_cast<size_t>(x)] =
                    p == 3 ? 255 : (x % 9 < 4 ? static_cast<uint8_t>(y + p) : channel_at(x, y, p));
            }
            lines.push_back(line);
        }
    }
    page.Rows(lines);
    return page;
}

Bytes palette768() {
    Bytes rgb(768);
    for (int i = 0; i < 256; ++i) {
        // Red falls by one per entry, so all 256 colours differ and a wrong index cannot decode to
        // the right colour.
        rgb[3 * i] = static_cast<uint8_t>(255 - i);
        rgb[3 * i + 1] = static_cast<uint8_t>(i * 7);
        rgb[3 * i + 2] = static_cast<uint8_t>(i / 2 + 60);
    }
    return rgb;
}

Bytes bits1() {
    return indexed_page(37, 9, 1, 1, 2).Build();
}
Bytes bits2() {
    return indexed_page(29, 11, 2, 1, 4).Build();
}
Bytes bits4() {
    return indexed_page(31, 13, 4, 1, 16).Build();
}
Bytes bits8() {
    return indexed_page(41, 17, 8, 1, 256).TrailingPalette(palette768()).Build();
}
Bytes bits8_grey() {
    return indexed_page(64, 24, 8, 1, 256).Build();
}
Bytes planes3() {
    return indexed_page(45, 10, 1, 3, 8).Build();
}
Bytes planes4() {
    return indexed_page(50, 12, 1, 4, 16).Build();
}
Bytes rgb24() {
    return colour_page(61, 19, 3).Build();
}
Bytes rgba32() {
    return colour_page(33, 8, 4).Build();
}
Bytes cut() {
    Bytes file = colour_page(40, 20, 3).Build();
    // Keeps the 128-byte header whole and a third of the codes, so the size is still readable
    // while the later rows have no data.
    file.resize(128 + (file.size() - 128) / 3);
    return file;
}
Bytes stored() {
    // Encoding 0: lines stored as they stand, no run-length codes.
    PcxBuilder page;
    // The zero dpi is the case of a header without a resolution; the table in page_kinds() repeats
    // it as 0, 0.
    page.Encoding(0).BitsPerPixel(8).Size(6, 3).BytesPerLine(6).Dpi(0, 0);
    Bytes data;
    for (int i = 0; i < 18; ++i) data.push_back(static_cast<uint8_t>(i * 13));
    return page.Data(data).TrailingPalette(palette768()).Build();
}
Bytes book_first() {
    return three_page_book();
}

}  // namespace

Bytes large_rgb_page() {
    return colour_page(800, 600, 3).Build();
}

Bytes large_carried_runs_page() {
    PcxBuilder page;
    page.BitsPerPixel(8).NPlanes(3).Size(800, 600).BytesPerLine(800).Dpi(300, 300);
    Bytes codes;
    // Two codes produce 5 bytes, so the 1,440,000 bytes of the page take 288,000 pairs and the
    // loop ends exactly on the last one. That makes 1,152,000 bytes of codes.
    for (uint64_t produced = 0, i = 0; produced < 800u * 3 * 600; ++i) {
        const int run = i % 2 == 0 ? 2 : 3;
        // The two top bits mark a run and the low six hold its length. The value byte changes by 7
        // from run to run, so neighbouring runs never share a colour.
        codes.push_back(static_cast<uint8_t>(0xC0 | run));
        codes.push_back(static_cast<uint8_t>(i * 7));
        produced += static_cast<uint64_t>(run);
    }
    return page.Data(codes).Build();
}

Bytes large_book() {
    return DcxBuilder().Page(large_rgb_page()).Page(indexed_page(30, 20, 4, 1, 16).Build()).Build();
}

Bytes large_cut_page() {
    Bytes file = large_rgb_page();
    file.resize(file.size() * 7 / 8);
    return file;
}

Bytes large_cut_book() {
    const Bytes page = large_rgb_page();
    // The directory follows the 4-byte magic, its offsets stored low byte first. The top byte is
    // widened before the shift, as a value of 128 or more would not fit an int.
    Bytes file = large_book();
    // Page 1 is listed first and stands right behind the directory.
    const size_t pageStart = file[4] | file[5] << 8 | file[6] << 16 | size_t{file[7]} << 24;
    // The cut falls inside page 1, so page 2 behind it is gone although the directory still lists
    // it.
    file.resize(pageStart + page.size() * 7 / 8);
    return file;
}

Bytes three_page_book() {
    return DcxBuilder()
        .Page(colour_page(64, 40, 3).Build())
        .Page(indexed_page(30, 50, 8, 1, 256).TrailingPalette(palette768()).Build())
        .Page(indexed_page(70, 20, 1, 4, 16).Dpi(200, 100).Build())
        .Build();
}

const std::vector<BookPage>& three_page_book_pages() {
    // Width, height and horizontal dpi in the order of the pages above. The third page's 200 comes
    // from its second Dpi() call, which replaces the 150 that indexed_page sets.
    static const std::vector<BookPage> pages = {{64, 40, 300}, {30, 50, 150}, {70, 20, 200}};
    return pages;
}

const std::vector<PageKind>& page_kinds() {
    // Static, because the tests keep pointers to the elements. For the book, the size and dpi are
    // those of page 1 and only the count covers the whole file.
    static const std::vector<PageKind> kinds = {
        {"bits1", bits1, 37, 9, 150, 75, 1},
        {"bits2", bits2, 29, 11, 150, 75, 1},
        {"bits4", bits4, 31, 13, 150, 75, 1},
        {"bits8", bits8, 41, 17, 150, 75, 1},
        {"bits8_grey", bits8_grey, 64, 24, 150, 75, 1},
        {"planes3_1bit", planes3, 45, 10, 150, 75, 1},
        {"planes4_1bit", planes4, 50, 12, 150, 75, 1},
        {"rgb24", rgb24, 61, 19, 300, 300, 1},
        {"rgba32", rgba32, 33, 8, 300, 300, 1},
        {"cut_data", cut, 40, 20, 300, 300, 1},
        {"stored_lines", stored, 6, 3, 0, 0, 1},
        {"dcx_page1", book_first, 64, 40, 300, 300, 3},
    };
    return kinds;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* output) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const std::string& extra : env) {
        // The key keeps its equals sign, so that replacing PATH= leaves PATHEXT= alone. Each extra
        // entry must therefore have the form KEY=value; without the sign the key would be empty
        // and match every inherited string.
        const std::string key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers lead into the strings, so both string lists must be complete before they are
    // taken and stay unchanged until the spawn.
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the loop below would never see the
    // end of the output. After a failed spawn no writer is left and the loop ends at once.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    if (output != nullptr && pipeFds[0] >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        // The output is drained before waiting for the child, which could otherwise block on a
        // full pipe while the parent waits for it.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal also gives -1, so a crash cannot pass for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Rgb8 pcxtool_pixels(const std::string& path, int page, const std::string& scratchDir) {
    const std::string out = scratchDir + "/reference-" + std::to_string(page) + ".ppm";
    const int status = run(
        {PCXTOOL_PATH, "-q", "convert", "--lenient", "--page", std::to_string(page), path, out});
    // EXPECT rather than ASSERT, because an ASSERT can only return from a void function. Later
    // steps still run after a failure.
    EXPECT_EQ(status, 0) << "pcxtool convert " << path;
    Rgb8 pixels;
    const Bytes ppm = test::read_file(out);
    // P6, width, height, 255, one whitespace byte, then the samples.
    std::string text(ppm.begin(),
                     ppm.begin() + static_cast<long>(std::min<size_t>(ppm.size(), 64)));
    std::istringstream header(text);
    std::string magic;
    int maxValue = 0;
    header >> magic >> pixels.width >> pixels.height >> maxValue;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxValue, 255);
    // Reading stops right behind 255, and one more byte is the separator. For a header of P6, 37 9
    // and 255 on three lines, that is offset 11 + 1 = 12.
    const auto start = static_cast<size_t>(header.tellg()) + 1;
    const size_t bytes = size_t(pixels.width) * size_t(pixels.height) * 3;
    EXPECT_EQ(ppm.size(), start + bytes) << out;
    // When the size does not match, rgb stays empty although the width and height are set.
    if (ppm.size() == start + bytes)
        pixels.rgb.assign(ppm.begin() + static_cast<long>(start), ppm.end());
    return pixels;
}

SavedDepth pcxtool_saved_depth(const std::string& input, const std::string& scratchDir) {
    const std::string out = scratchDir + "/pcxtool-saved.pcx";
    const int status = run({PCXTOOL_PATH, "-q", "convert", input, out});
    EXPECT_EQ(status, 0) << "pcxtool convert " << input;
    return status == 0 ? saved_depth(test::read_file(out)) : SavedDepth{};
}

SavedDepth pcxtool_saved_depth(const Rgb8& picture, const std::string& scratchDir) {
    const std::string in = scratchDir + "/picture.ppm";
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    ppm.insert(ppm.end(), picture.rgb.begin(), picture.rgb.end());
    test::write_file(in, ppm);
    return pcxtool_saved_depth(in, scratchDir);
}

SavedDepth saved_depth(const Bytes& file, uint32_t pageOffset) {
    // A file too short for a whole header at this offset gives zeros for both fields, which match
    // no real depth.
    if (file.size() < pageOffset + 128) return {};
    return {file[pageOffset + 3], static_cast<int8_t>(file[pageOffset + 65])};
}

}  // namespace pcxflt::desktop_test
