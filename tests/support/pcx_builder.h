// File builders: PCX pages and DCX files made in code, one call per field.
//
//   auto page = PcxBuilder()
//                   .BitsPerPixel(1).Size(16, 2).BytesPerLine(2)
//                   .ColorMapEntry(1, 255, 255, 255)
//                   .Rows({{0xF0, 0x0F}, {0xAA, 0x55}})
//                   .Build();
//   auto file = DcxBuilder().Page(page).Page(other).Build();
//
// The builders code rows with their own small run-length encoder, so that
// tests of the module's decoder and encoder do not check one against the
// other. They need neither GoogleTest nor the test host (integration tests
// use them with the real host); a request they cannot honour (ColorMap entry
// 16, a directory area too small for its entries) stops the program with
// the reason.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pcxflt::test {

using Bytes = std::vector<uint8_t>;

// PCX run-length code of one plane line, runs not carried past its end:
// runs of 2 to 63 equal bytes, and single bytes of 0xC0 and above, become a
// count byte (0xC0 | n) and the value; other single bytes stand for
// themselves.
[[nodiscard]] Bytes PcxRle(const Bytes& line);

// The offsets a DCX directory lists: the words after the magic up to the
// first 0, at most 1023. Empty when the bytes do not start with the magic.
[[nodiscard]] std::vector<uint32_t> DcxList(const Bytes& file);

class PcxBuilder {
  public:
    // A valid 8-bit page header: Manufacturer 10, Version 5, Encoding 1,
    // BitsPerPixel 8, window 0,0 - 3,1 (4 x 2), 72 x 72 dpi, NPlanes 1,
    // BytesPerLine 4, PaletteInfo 1, ColorMap, Reserved and Filler zero.
    // No data: add it with Data, Rows and TrailingPalette.
    PcxBuilder();

    // ---- The 128-byte header, little-endian ----
    PcxBuilder& Manufacturer(uint8_t value);  // byte 0: 10 for PCX
    PcxBuilder& Version(uint8_t value);       // byte 1: 0 to 5
    PcxBuilder& Encoding(uint8_t value);      // byte 2: 1 = run-length
    PcxBuilder& BitsPerPixel(uint8_t value);  // byte 3: bits per pixel per plane (signed)
    // Bytes 4-11: XMin, YMin, XMax, YMax, inclusive edges.
    PcxBuilder& Window(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax);
    PcxBuilder& Size(int16_t width, int16_t height);        // Window(0, 0, width - 1, height - 1)
    PcxBuilder& Dpi(int16_t horizontal, int16_t vertical);  // bytes 12-15: HDpi, VDpi
    // Bytes 16-63: ColorMap entry i (0 to 15) as red, green, blue.
    PcxBuilder& ColorMapEntry(int index, uint8_t red, uint8_t green, uint8_t blue);
    PcxBuilder& NPlanes(uint8_t value);                 // byte 65: colour planes (signed)
    PcxBuilder& BytesPerLine(int16_t value);            // bytes 66-67: bytes per plane line
    PcxBuilder& PaletteInfo(uint16_t value);            // bytes 68-69
    PcxBuilder& HeaderByte(int offset, uint8_t value);  // anything else: Reserved, Filler

    // ---- The body, in call order after the header ----
    PcxBuilder& Data(const Bytes& coded);  // raw bytes, taken as they are
    // Plane lines, coded one by one with PcxRle: for each row, NPlanes
    // lines of BytesPerLine bytes, plane 0 first.
    PcxBuilder& Rows(const std::vector<Bytes>& planeLines);
    // The 256-colour palette: 0x0C, then 768 bytes of red, green, blue.
    PcxBuilder& TrailingPalette(const Bytes& rgb768);

    [[nodiscard]] Bytes Build() const;

  private:
    std::array<uint8_t, 128> header_{};
    Bytes body_;
};

class DcxBuilder {
  public:
    // The directory area, at offset 0: the magic, one entry per page, a 0
    // terminator when room is left, zeros to the end of the area. Default
    // 4100 bytes, as files made by the filter have; a smaller area (e.g. 20
    // for three pages) gives a file as other programs write them. The area
    // must hold the magic and every entry; the terminator only when room is
    // left (1024 entries fill 4100 bytes).
    DcxBuilder& DirectoryArea(uint32_t bytes);
    // Page bytes, placed one after another behind the directory area.
    DcxBuilder& Page(const Bytes& page);
    // Unlisted bytes between pages (a replaced or deleted page's remains).
    DcxBuilder& Gap(uint32_t bytes, uint8_t fill = 0);
    // Writes these entries instead of the page offsets (unordered lists,
    // lists with holes, 1024 entries without a terminator, ...).
    DcxBuilder& Entries(const std::vector<uint32_t>& entries);
    DcxBuilder& Magic(uint32_t magic);  // default 0x3ADE68B1

    // Where each page added so far starts in the built file.
    [[nodiscard]] std::vector<uint32_t> PageOffsets() const;
    [[nodiscard]] Bytes Build() const;

  private:
    struct Piece {
        Bytes bytes;
        bool page;
    };
    uint32_t area_ = 4100;
    uint32_t magic_ = 0x3ADE68B1;
    std::vector<Piece> pieces_;
    std::vector<uint32_t> entries_;
    bool explicitEntries_ = false;
};

}  // namespace pcxflt::test
