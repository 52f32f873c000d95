// The 128-byte PCX page header, read and written field by field.
#pragma once

#include <cstdint>
#include <span>

#include "format/limits.h"

namespace pcxflt::format {

inline constexpr uint8_t kManufacturerPcx = 10;
// The highest version number a probe accepts (the save writes 5).
inline constexpr uint8_t kMaxVersion = 5;
inline constexpr uint32_t kColorMapSize = 48;
// Encoding 0: plane lines stored as they are. Every other value is read as
// run-length coding (1 is the value written).
inline constexpr uint8_t kEncodingStored = 0;

// Header fields with the width and sign each is read with. Signed fields are
// sign-extended by the readers, so a byte of 0x80 and above in BitsPerPixel
// or NPlanes is a negative number and gives no supported depth.
struct PcxHeader {
    uint8_t Manufacturer = 0;
    uint8_t Version = 0;
    uint8_t Encoding = 0;
    int8_t BitsPerPixel = 0;
    int16_t XMin = 0;
    int16_t YMin = 0;
    int16_t XMax = 0;
    int16_t YMax = 0;
    int16_t HDpi = 0;
    int16_t VDpi = 0;
    uint8_t ColorMap[kColorMapSize] = {};
    uint8_t Reserved = 0;
    int8_t NPlanes = 0;
    int16_t BytesPerLine = 0;
    uint16_t PaletteInfo = 0;

    // Derived values, in 32-bit signed arithmetic from the sign-extended fields.
    [[nodiscard]] int32_t width() const { return int32_t{XMax} - int32_t{XMin} + 1; }
    [[nodiscard]] int32_t height() const { return int32_t{YMax} - int32_t{YMin} + 1; }
    [[nodiscard]] int32_t depth() const { return int32_t{BitsPerPixel} * int32_t{NPlanes}; }
};

using HeaderBytes = std::span<const uint8_t, kHeaderSize>;
using MutableHeaderBytes = std::span<uint8_t, kHeaderSize>;

[[nodiscard]] PcxHeader parse_header(HeaderBytes bytes);

// A header that marks a PCX page for the probe and for page placement:
// Manufacturer 10 and a Version the format knows (0 to 5). The load is
// more lenient and asks only for the Manufacturer byte.
[[nodiscard]] constexpr bool is_pcx_header(const PcxHeader& header) {
    return header.Manufacturer == kManufacturerPcx && header.Version <= kMaxVersion;
}

// True when `bytes`, the start of a page or file, hold a whole 128-byte
// header that is_pcx_header accepts.
[[nodiscard]] bool starts_with_pcx_header(std::span<const uint8_t> bytes);

// Writes every field; Filler bytes are zero.
void serialize_header(const PcxHeader& header, MutableHeaderBytes out);

}  // namespace pcxflt::format
