// Page layout and palette source, read from the page header.
#include "convert/pcx/page_layout.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "convert/files/held_input.h"
#include "convert/report/json.h"

namespace pcxflt::convert {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr uint64_t kTrailingBytes = 769;  // the marker and 256 entries of three bytes

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool read_at(FILE* file, uint64_t offset, uint8_t* out, size_t size) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, file) == size;
}

PaletteKind palette_of(const std::array<uint8_t, kHeaderSize>& h, const PageLayout& layout,
                       bool trailingMarker) {
    const int depth = layout.planes * layout.bitsPerPlane;
    if (layout.version == 3) return PaletteKind::Default;
    switch (depth) {
        case 8: return trailingMarker ? PaletteKind::Trailing : PaletteKind::Default;
        case 3: return layout.version == 4 ? PaletteKind::Default : PaletteKind::Header;
        case 2:
        case 4: return PaletteKind::Header;
        case 1: {
            // Two equal header entries read as black and white.
            const bool equal = h[16] == h[19] && h[17] == h[20] && h[18] == h[21];
            return equal ? PaletteKind::Default : PaletteKind::Header;
        }
        default: return PaletteKind::None;
    }
}

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

const char* palette_kind_name(PaletteKind kind) {
    switch (kind) {
        case PaletteKind::Header: return "header";
        case PaletteKind::Trailing: return "trailing";
        case PaletteKind::Default: return "default";
        case PaletteKind::None: break;
    }
    return "none";
}

std::optional<PageLayout> read_page_layout(const std::string& path, const PageRange& range,
                                           const std::optional<CodedExtent>& extent) {
    const std::unique_ptr<FILE, CloseFile> file(std::fopen(reading_name(path).c_str(), "rb"));
    if (!file) return std::nullopt;
    std::array<uint8_t, kHeaderSize> h{};
    if (!read_at(file.get(), range.start, h.data(), h.size()) || h[0] != kManufacturer) {
        return std::nullopt;
    }
    PageLayout layout;
    layout.version = h[1];
    layout.encoding = h[2];
    layout.bitsPerPlane = static_cast<int8_t>(h[3]);
    layout.planes = static_cast<int8_t>(h[65]);
    // The palette stands right after the coded data, or in the page's last
    // 769 bytes.
    bool marker = extent && extent->trailingPalette;
    if (!marker && range.end >= range.start + kTrailingBytes) {
        uint8_t byte = 0;
        marker =
            read_at(file.get(), range.end - kTrailingBytes, &byte, 1) && byte == kPaletteMarker;
    }
    layout.palette = palette_of(h, layout, marker);
    return layout;
}

std::string layout_text(const PageLayout& layout) {
    const std::string palette = layout.palette == PaletteKind::None
                                    ? "no palette"
                                    : std::string(palette_kind_name(layout.palette)) + " palette";
    return plural(layout.planes, "plane") + " of " + plural(layout.bitsPerPlane, "bit") +
           ", version " + std::to_string(layout.version) + ", encoding " +
           std::to_string(layout.encoding) + ", " + palette;
}

std::string layout_json(const PageLayout& layout) {
    return ", \"planes\": " + std::to_string(layout.planes) +
           ", \"bits_per_plane\": " + std::to_string(layout.bitsPerPlane) +
           ", \"version\": " + std::to_string(layout.version) +
           ", \"encoding\": " + std::to_string(layout.encoding) +
           ", \"palette\": " + json_string(palette_kind_name(layout.palette));
}

}  // namespace pcxflt::convert
