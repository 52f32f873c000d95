#include "filter/page_palette.h"

#include <array>

#include "filter/file_offsets.h"
#include "format/depth_table.h"
#include "format/limits.h"
#include "format/trailing_palette.h"
#include "pcxflt/host.h"

namespace pcxflt::filter {
namespace {

using format::kTrailingPaletteSize;

// Reads a 0x0C marker and the 768 palette bytes from the file position;
// false when the marker is not there or the palette is cut short.
bool read_marker_and_palette(int32_t handle, format::ColorTable table) {
    // Zeroed, so that a read that delivers nothing cannot pass as the marker.
    std::array<uint8_t, kTrailingPaletteSize> scratch{};
    (void)HostRead(handle, scratch.data(), 1);
    const bool found = scratch[0] == format::kTrailingPaletteMarker &&
                       HostRead(handle, scratch.data(), kTrailingPaletteSize) ==
                           static_cast<int32_t>(kTrailingPaletteSize);
    if (found) format::fill_from_trailing(scratch, table);
    return found;
}

// The 256-colour palette of the page. In a DCX file a page runs up to the
// next listed offset, which after a page was deleted or replaced lies
// behind that page's unlisted bytes; so where the caller knows the end of
// the page's own codes, the palette is first looked for right there, else
// just before the page end. Both lie within the page.
int32_t read_trailing_palette(int32_t handle, PageBounds page, std::optional<uint32_t> afterCodes,
                              format::ColorTable table) {
    bool found = false;
    if (afterCodes) {
        const auto at = static_cast<int32_t>(*afterCodes);
        found = HostSeek(handle, at, HOST_SEEK_SET) == at && read_marker_and_palette(handle, table);
    }
    if (!found) {
        // 32-bit wrap on purpose: a page shorter than 769 bytes asks for a
        // negative offset, which the host refuses with -1.
        const int32_t marker = format::palette_marker_at_page_end(page.end);
        if (HostSeek(handle, marker, HOST_SEEK_SET) == -1) return ERR_FILE_SEEK;
        found = read_marker_and_palette(handle, table);
    }
    if (!found) format::fill_grey_ramp(table);
    // Back to where the page data begins. The decoder reads the page's data
    // bytes from the position it finds, so a seek that lands elsewhere
    // would give it other bytes than the page's: that fails the load.
    const uint64_t data = uint64_t{page.start} + format::kHeaderSize;
    if (data > kMaxFileOffset) return ERR_FILE_SEEK;
    const auto at = static_cast<int32_t>(data);
    if (HostSeek(handle, at, HOST_SEEK_SET) != at) return ERR_FILE_SEEK;
    return STATUS_OK;
}

}  // namespace

int32_t read_load_palette(int32_t handle, const format::PcxHeader& header, PageBounds page,
                          std::optional<uint32_t> afterCodes, format::ColorTable table) {
    const format::LoadPalette palette = format::choose_load_palette(header);
    switch (palette) {
        case format::LoadPalette::HostDefault:
            HostDefaultPalette(table.data(), format::page_depth(header.depth()).bitsPerPixel);
            return STATUS_OK;
        case format::LoadPalette::Trailing:
            return read_trailing_palette(handle, page, afterCodes, table);
        default: format::fill_from_header(palette, header, table); return STATUS_OK;
    }
}

}  // namespace pcxflt::filter
