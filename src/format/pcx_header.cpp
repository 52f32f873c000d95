/*
 * Converts between the 128 raw bytes of a page header and a PcxHeader, one field at a time, so
 * neither struct padding nor the machine's byte order reaches the file. Parsing and serializing
 * share one set of offsets, so changing an offset moves both directions together. Parsing itself
 * rejects nothing; starts_with_pcx_header adds the checks on length and content.
 */
#include "format/pcx_header.h"

#include <cstring>

#include "common/byte_order.h"

namespace pcxflt::format {
namespace {

using common::load_le16;
using common::store_le16;

// Field offsets inside the 128-byte header.
constexpr uint32_t kOffManufacturer = 0;
constexpr uint32_t kOffVersion = 1;
constexpr uint32_t kOffEncoding = 2;
constexpr uint32_t kOffBitsPerPixel = 3;
constexpr uint32_t kOffXMin = 4;
constexpr uint32_t kOffYMin = 6;
constexpr uint32_t kOffXMax = 8;
constexpr uint32_t kOffYMax = 10;
constexpr uint32_t kOffHDpi = 12;
constexpr uint32_t kOffVDpi = 14;
// The map's 48 bytes fill 16 to 63, right up to Reserved at 64; a larger kColorMapSize would
// overlap the fields behind it.
constexpr uint32_t kOffColorMap = 16;
constexpr uint32_t kOffReserved = 64;
constexpr uint32_t kOffNPlanes = 65;
constexpr uint32_t kOffBytesPerLine = 66;
constexpr uint32_t kOffPaletteInfo = 68;

// Keeps the bit pattern, so bytes FF FF load as -1; an XMin of -1 with an XMax of 9 then gives a
// width of 11.
int16_t load_s16(const uint8_t* p) {
    return static_cast<int16_t>(load_le16(p));
}
void store_s16(uint8_t* p, int16_t v) {
    store_le16(p, static_cast<uint16_t>(v));
}

}  // namespace

PcxHeader parse_header(HeaderBytes bytes) {
    const uint8_t* b = bytes.data();
    PcxHeader h;
    h.Manufacturer = b[kOffManufacturer];
    h.Version = b[kOffVersion];
    h.Encoding = b[kOffEncoding];
    h.BitsPerPixel = static_cast<int8_t>(b[kOffBitsPerPixel]);
    h.XMin = load_s16(b + kOffXMin);
    h.YMin = load_s16(b + kOffYMin);
    h.XMax = load_s16(b + kOffXMax);
    h.YMax = load_s16(b + kOffYMax);
    h.HDpi = load_s16(b + kOffHDpi);
    h.VDpi = load_s16(b + kOffVDpi);
    std::memcpy(h.ColorMap, b + kOffColorMap, kColorMapSize);
    h.Reserved = b[kOffReserved];
    h.NPlanes = static_cast<int8_t>(b[kOffNPlanes]);
    h.BytesPerLine = load_s16(b + kOffBytesPerLine);
    h.PaletteInfo = load_le16(b + kOffPaletteInfo);
    return h;
}

bool starts_with_pcx_header(std::span<const uint8_t> bytes) {
    // Must come before first<kHeaderSize>(), which is undefined behaviour on a shorter span.
    if (bytes.size() < kHeaderSize) return false;
    return is_pcx_header(parse_header(bytes.first<kHeaderSize>()));
}

void serialize_header(const PcxHeader& h, MutableHeaderBytes out) {
    uint8_t* b = out.data();
    // Bytes 70 to 127 belong to no field below and would otherwise keep the buffer's old contents.
    std::memset(b, 0, kHeaderSize);
    b[kOffManufacturer] = h.Manufacturer;
    b[kOffVersion] = h.Version;
    b[kOffEncoding] = h.Encoding;
    b[kOffBitsPerPixel] = static_cast<uint8_t>(h.BitsPerPixel);
    store_s16(b + kOffXMin, h.XMin);
    store_s16(b + kOffYMin, h.YMin);
    store_s16(b + kOffXMax, h.XMax);
    store_s16(b + kOffYMax, h.YMax);
    store_s16(b + kOffHDpi, h.HDpi);
    store_s16(b + kOffVDpi, h.VDpi);
    std::memcpy(b + kOffColorMap, h.ColorMap, kColorMapSize);
    b[kOffReserved] = h.Reserved;
    b[kOffNPlanes] = static_cast<uint8_t>(h.NPlanes);
    store_s16(b + kOffBytesPerLine, h.BytesPerLine);
    store_le16(b + kOffPaletteInfo, h.PaletteInfo);
}

}  // namespace pcxflt::format
