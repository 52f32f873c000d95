/*
 * Writes a synthetic PCX file and, when asked, the PPM that a correct reader should show for it. A
 * storage name selects a layout, the content generator makes the plane lines, and those lines go
 * two ways: coded into the PCX, and through the palette into RGB rows. The file is written
 * strictly front to back: header, codes of the rows, then the palette trailer for 8-bit pages. A
 * short page can be repeated downwards to make a tall one without generating more content.
 */
#include <cstdio>
#include <memory>
#include <vector>

#include "host_rows.h"
#include "samples.h"
#include "support/pcx_builder.h"

namespace pcxflt::samples {
namespace {

using bench::Content;
using bench::PlaneLayout;

// The stream is closed when the object goes out of scope; a handle that was never opened stays
// null and is not closed. put needs an open file and drops the count from fwrite, so make_sample
// asks the stream for errors after the last write.
struct File {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle{nullptr, std::fclose};
    bool open(const std::string& path) {
        handle.reset(std::fopen(path.c_str(), "wb"));
        return handle != nullptr;
    }
    void put(const std::vector<uint8_t>& bytes) const {
        std::fwrite(bytes.data(), 1, bytes.size(), handle.get());
    }
};

struct Rgb {
    uint8_t r, g, b;
};

// Every entry distinct (red alone tells them apart), so that a program that
// maps colours back to indices meets no ties; grey when asked. Two colours
// are black and white, which is all most readers make of a 1-bit page.
std::vector<Rgb> palette_of(int entries, bool grey) {
    // This case also returns before the spread below, which works on larger palettes.
    if (entries == 2) return {{0, 0, 0}, {255, 255, 255}};
    std::vector<Rgb> palette;
    for (int i = 0; i < entries; ++i) {
        // Spreads the levels over 0 to 255 with both ends included: 16 entries go up in steps of
        // 17, and with 256 the level is the index itself.
        const int level = i * 255 / (entries - 1);
        if (grey) {
            palette.push_back({uint8_t(level), uint8_t(level), uint8_t(level)});
        } else {
            // Green and blue are scrambled from the level. Entry 1 of 16 has level 17 and becomes
            // 17, 208, 187.
            palette.push_back(
                {uint8_t(level), uint8_t((level * 37 + 91) & 0xFF), uint8_t((255 - level) ^ 0x55)});
        }
    }
    return palette;
}

// The stored and generated layouts differ only for 4packed, whose nibbles are put together from
// four generated 1-bit planes.
struct Layout {
    PlaneLayout stored;     // as the file stores it
    PlaneLayout generated;  // as the content generator makes it
    int32_t hostBits;       // 1, 4, 8 or 24
};

// An unknown name gives false and leaves layout untouched.
bool layout_of(const std::string& storage, Layout& layout) {
    if (storage == "1")
        layout = {{1, 1}, {1, 1}, 1};
    else if (storage == "4planar")
        layout = {{1, 4}, {1, 4}, 4};
    else if (storage == "4packed")
        layout = {{4, 1}, {1, 4}, 4};
    else if (storage == "8")
        layout = {{8, 1}, {8, 1}, 8};
    else if (storage == "24")
        layout = {{8, 3}, {8, 3}, 24};
    else
        return false;
    return true;
}

// The plane lines of row y as the file stores them.
std::vector<std::vector<uint8_t>> stored_lines(const Content& content, const Layout& layout,
                                               int32_t y) {
    // A packed row is a single line, merged here from the generated planes.
    if (layout.stored.bitsPerPixel == 4) return {bench::nibble_row(content, y)};
    std::vector<std::vector<uint8_t>> lines;
    for (size_t p = 0; p < static_cast<size_t>(content.layout.nPlanes); ++p) {
        const uint8_t* line =
            content.line(static_cast<size_t>(y) * static_cast<size_t>(content.layout.nPlanes) + p);
        lines.emplace_back(line, line + content.bytesPerLine);
    }
    return lines;
}

// Gives the row of the reference picture. Both 4-bit storages go through nibble_row, so the same
// content gets the same reference whether it is stored planar or packed.
std::vector<uint8_t> rgb_row(const Content& content, const Layout& layout,
                             const std::vector<Rgb>& palette, int32_t y) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(content.width) * 3);
    if (layout.hostBits == 24) {
        const std::vector<uint8_t> triples = bench::triple_row(content, y);
        // Only width * 3 bytes are kept, because the PPM has no room for padding at the end of a
        // row.
        rgb.assign(triples.begin(), triples.begin() + content.width * 3);
        return rgb;
    }
    // At 1 and 8 bits there is just one plane, so the first stored line is the whole row of
    // indices.
    const std::vector<uint8_t> row = layout.hostBits == 4
                                         ? bench::nibble_row(content, y)
                                         : stored_lines(content, layout, y).front();
    const int bits = layout.hostBits;
    for (int32_t x = 0; x < content.width; ++x) {
        const int bit = x * bits;
        // Pixels are packed from the high bits down. At 4 bits, x = 2 gives bit 8: byte 1, shift
        // 4, the high nibble.
        const int index =
            (row[static_cast<size_t>(bit / 8)] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
        const Rgb c = palette[static_cast<size_t>(index)];
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
    return rgb;
}

// The height written is that of the repeated page. The casts to 16 bits rely on make_sample having
// limited both sides to 32767.
std::vector<uint8_t> header_bytes(const SampleOrder& order, const Layout& layout,
                                  int32_t bytesPerLine, const std::vector<Rgb>& palette) {
    test::PcxBuilder builder;
    builder.Version(5)
        .Encoding(1)
        .BitsPerPixel(static_cast<uint8_t>(layout.stored.bitsPerPixel))
        .Size(static_cast<int16_t>(order.width), static_cast<int16_t>(order.height * order.repeat))
        .Dpi(300, 300)
        .NPlanes(static_cast<uint8_t>(layout.stored.nPlanes))
        .BytesPerLine(static_cast<int16_t>(bytesPerLine))
        .PaletteInfo(order.grey ? 2 : 1);
    // The header's colour map holds 16 entries. A 256-colour palette goes into the trailer
    // instead, and a 24-bit page has an empty palette, so nothing is set.
    if (palette.size() <= 16) {
        for (size_t i = 0; i < palette.size(); ++i) {
            builder.ColorMapEntry(static_cast<int>(i), palette[i].r, palette[i].g, palette[i].b);
        }
    }
    return builder.Build();
}

}  // namespace

int make_sample(const SampleOrder& order, const std::string& pcxPath, const std::string& ppmPath) {
    Layout layout{};
    if (!layout_of(order.storage, layout)) {
        std::fprintf(stderr, "unknown storage %s\n", order.storage.c_str());
        return 2;
    }
    // The product is formed in 64 bits so that it cannot wrap before the test. A height of 400 may
    // be repeated 81 times, giving 32400, but not 82 times, giving 32800.
    if (order.width <= 0 || order.height <= 0 || order.repeat <= 0 || order.width > 32767 ||
        int64_t{order.height} * order.repeat > 32767) {
        std::fprintf(stderr, "a PCX window is at most 32767 pixels on a side\n");
        return 2;
    }
    const Content content =
        bench::make_content(order.kind, order.width, order.height, layout.generated);
    // A packed line carries all four bits of each pixel, so it is four times as long as a
    // generated 1-bit plane line: 80 bytes become 320.
    const int32_t bytesPerLine =
        layout.stored.bitsPerPixel == 4 ? content.bytesPerLine * 4 : content.bytesPerLine;
    const std::vector<Rgb> palette =
        layout.hostBits == 24 ? std::vector<Rgb>{} : palette_of(1 << layout.hostBits, order.grey);

    File pcx;
    File ppm;
    // Without a PPM path the second file is never opened, and its null handle is what later tells
    // the loops to skip the reference.
    if (!pcx.open(pcxPath) || (!ppmPath.empty() && !ppm.open(ppmPath))) {
        std::fprintf(stderr, "cannot create the output files\n");
        return 2;
    }
    pcx.put(header_bytes(order, layout, bytesPerLine, palette));
    if (ppm.handle) {
        const std::string head = "P6\n" + std::to_string(order.width) + " " +
                                 std::to_string(int64_t{order.height} * order.repeat) + "\n255\n";
        ppm.put({head.begin(), head.end()});
    }
    // The code of each row, made once and written `repeat` times.
    std::vector<std::vector<uint8_t>> code(static_cast<size_t>(order.height));
    // Each plane line is coded by its own call, so no run goes on from one line into the next.
    for (int32_t y = 0; y < order.height; ++y) {
        for (const std::vector<uint8_t>& line : stored_lines(content, layout, y)) {
            const std::vector<uint8_t> coded = test::PcxRle(line);
            code[static_cast<size_t>(y)].insert(code[static_cast<size_t>(y)].end(), coded.begin(),
                                                coded.end());
        }
    }
    // Repeats whole pages, not single rows: with a height of 100 and a repeat of 3, output row 250
    // is row 50 again. The reference follows the same order.
    for (int32_t r = 0; r < order.repeat; ++r) {
        for (int32_t y = 0; y < order.height; ++y) {
            pcx.put(code[static_cast<size_t>(y)]);
            if (ppm.handle) ppm.put(rgb_row(content, layout, palette, y));
        }
    }
    if (layout.hostBits == 8) {
        // Marker plus 768 bytes of colour. It must be the last thing in the file, because
        // check_pcx looks for it 769 bytes before the end.
        std::vector<uint8_t> trailer{0x0C};
        for (const Rgb& c : palette) trailer.insert(trailer.end(), {c.r, c.g, c.b});
        pcx.put(trailer);
    }
    const bool failed =
        std::ferror(pcx.handle.get()) || (ppm.handle && std::ferror(ppm.handle.get()));
    if (failed) std::fprintf(stderr, "writing the sample failed\n");
    return failed ? 2 : 0;
}

}  // namespace pcxflt::samples
