/*
 * Builds each benchmark page once and hands out the same one afterwards. make_page generates plane
 * lines with make_content, then fills two views of them row by row: the lines as the file stores
 * them, and the merged rows a host sees. The builder turns the first view, with header and
 * palette, into the PCX file. bench_page keeps the result under the case's name.
 */
#include "filter_pages.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_rows.h"
#include "support/pcx_builder.h"

namespace pcxflt::bench {
namespace {

// With no padding anywhere, the rows a load hands over and the rows a save
// is given are the same bytes, so one image serves both directions.
static_assert(kPageWidth % 16 == 0, "stored lines and host rows must need no padding");

// make_content writes only 8-bit or 1-bit pixels, so {4, 1} would come out as 1-bit lines. As the
// arguments are equal, both 4-bit storages of a kind hold the same pixels.
PlaneLayout generated_layout(Storage storage) {
    // 4-bit pages start as four dithered planes; the packed form is derived.
    return storage == Storage::Packed4 ? PlaneLayout{1, 4} : stored_layout(storage);
}

// The depth of the rows the host sees: planes merged into packed pixels.
int32_t host_depth(Storage storage) {
    switch (storage) {
        case Storage::Bits1: return 1;
        case Storage::Planar4:
        case Storage::Packed4: return 4;
        case Storage::Bits8: return 8;
        case Storage::Bits24: return 24;
    }
    return 8;
}

// entries must be 2..256: one would divide by zero, and more would run past the 768 bytes. Sixteen
// entries step by 17, so entry 5 is 85.
std::vector<uint8_t> grey_palette_rgb(int entries) {
    std::vector<uint8_t> rgb(768, 0);
    for (int i = 0; i < entries; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
        for (int c = 0; c < 3; ++c) rgb[static_cast<size_t>(3 * i + c)] = level;
    }
    return rgb;
}

std::unique_ptr<BenchPage> make_page(const FilterCase& c) {
    const PlaneLayout layout = stored_layout(c.storage);
    const Content content =
        make_content(c.kind, kPageWidth, kPageHeight, generated_layout(c.storage));

    auto page = std::make_unique<BenchPage>();
    page->width = kPageWidth;
    page->height = kPageHeight;
    page->bitsPerPixel = layout.bitsPerPixel;
    page->nPlanes = layout.nPlanes;
    // For the packed form, content holds 1-bit lines of 500 bytes, so its own length does not
    // apply; the packed line is 4000 / 2 = 2000 bytes, the size nibble_row returns.
    page->bytesPerLine = c.storage == Storage::Packed4 ? kPageWidth / 2 : content.bytesPerLine;
    page->hostBitsPerPixel = host_depth(c.storage);
    page->rowBytes = page->width * page->hostBitsPerPixel / 8;

    std::vector<test::Bytes> lines;  // plane lines in file order
    for (int32_t y = 0; y < content.height; ++y) {
        std::vector<uint8_t> row;
        switch (c.storage) {
            case Storage::Bits1:
            case Storage::Bits8:
                row.assign(content.line(static_cast<size_t>(y)),
                           content.line(static_cast<size_t>(y)) + content.bytesPerLine);
                lines.push_back(row);
                break;
            case Storage::Packed4:
                row = nibble_row(content, y);
                lines.push_back(row);
                break;
            case Storage::Planar4:
            case Storage::Bits24: {
                row =
                    c.storage == Storage::Planar4 ? nibble_row(content, y) : triple_row(content, y);
                // The file gets the planes one after another, while page->rows gets the merged
                // row.
                for (size_t p = 0; p < static_cast<size_t>(layout.nPlanes); ++p) {
                    const uint8_t* line = content.line(
                        static_cast<size_t>(y) * static_cast<size_t>(layout.nPlanes) + p);
                    lines.emplace_back(line, line + content.bytesPerLine);
                }
                break;
            }
        }
        page->rows.insert(page->rows.end(), row.begin(), row.end());
    }

    test::PcxBuilder builder;
    builder.Version(5)
        .Encoding(1)
        .BitsPerPixel(static_cast<uint8_t>(layout.bitsPerPixel))
        .Size(static_cast<int16_t>(kPageWidth), static_cast<int16_t>(kPageHeight))
        .Dpi(300, 300)
        .NPlanes(static_cast<uint8_t>(layout.nPlanes))
        .BytesPerLine(static_cast<int16_t>(page->bytesPerLine))
        .PaletteInfo(1);
    // Up to 16 colours fit the header's colour map; 256 go into the palette after the rows, and
    // 24-bit pixels need none.
    if (page->hostBitsPerPixel <= 4) {
        const std::vector<uint8_t> rgb = grey_palette_rgb(1 << page->hostBitsPerPixel);
        for (int i = 0; i < (1 << page->hostBitsPerPixel); ++i) {
            const uint8_t level = rgb[static_cast<size_t>(3 * i)];
            builder.ColorMapEntry(i, level, level, level);
        }
    }
    builder.Rows(lines);
    if (page->hostBitsPerPixel == 8) builder.TrailingPalette(grey_palette_rgb(256));
    page->file = builder.Build();
    return page;
}

}  // namespace

PlaneLayout stored_layout(Storage storage) {
    switch (storage) {
        case Storage::Bits1: return {1, 1};
        case Storage::Planar4: return {1, 4};
        case Storage::Packed4: return {4, 1};
        case Storage::Bits8: return {8, 1};
        case Storage::Bits24: return {8, 3};
    }
    return {8, 1};
}

const BenchPage& bench_page(const FilterCase& c) {
    static std::map<std::string, std::unique_ptr<BenchPage>> pages;
    // The name alone is the key, so cases that share a name must share kind and storage too. A new
    // name starts as a null pointer, which make_page then fills; the page stays at one address, so
    // returned references remain valid.
    std::unique_ptr<BenchPage>& page = pages[c.name];
    if (!page) page = make_page(c);
    return *page;
}

}  // namespace pcxflt::bench
