/*
 * Makes PCX pages and DCX files as byte vectors for tests. PcxBuilder's field setters write
 * straight into a fixed 128-byte header, so they may come in any order and the last value wins,
 * while Data, Rows and TrailingPalette append to a body whose order is the call order. DcxBuilder
 * only collects pieces and settings; its Build lays out the directory area and then the pieces.
 * Header fields are not compared with the body, so a page whose fields and data disagree can be
 * built. DcxList goes the other way and reads the entries back from a finished file.
 */
#include "pcx_builder.h"

#include <cstdio>
#include <cstdlib>

namespace pcxflt::test {

namespace {

// Stored low byte first, as B1 68 DE 3A. DcxList accepts only this value, so a file built with
// another Magic lists nothing.
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr size_t kMaxListed = 1023;
// The count has the six bits below the 0xC0 mark, so 63 is the largest it can hold.
constexpr uint8_t kMaxRun = 63;

// A builder asked for a file it cannot make: a mistake in the test itself.
// The builders link without GoogleTest (integration tests use them with the
// real host), so they stop the program with the reason.
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "pcxtest builders: %s\n", what);
    std::abort();
}

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Overwrites four bytes in place without a bounds check; the vector must already reach at + 4.
void PutLe32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

}  // namespace

// For example, 05 05 05 C1 07 becomes C3 05 C1 C1 07: a run of three, a lone high byte with a
// count of one, and a plain byte.
Bytes PcxRle(const Bytes& line) {
    Bytes code;
    for (size_t i = 0; i < line.size();) {
        const uint8_t value = line[i];
        uint8_t run = 1;
        while (i + run < line.size() && line[i + run] == value && run < kMaxRun) ++run;
        if (run > 1 || value >= 0xC0) code.push_back(static_cast<uint8_t>(0xC0 | run));
        code.push_back(value);
        i += run;
    }
    return code;
}

std::vector<uint32_t> DcxList(const Bytes& file) {
    std::vector<uint32_t> list;
    // The size test must come first, as GetLe32 does not check bounds.
    if (file.size() < 4 || GetLe32(file, 0) != kDcxMagic) return list;
    // One to three odd bytes at the end are ignored, and the cap ends a list that has no
    // terminator.
    for (size_t at = 4; at + 4 <= file.size() && list.size() < kMaxListed; at += 4) {
        const uint32_t entry = GetLe32(file, at);
        if (entry == 0) break;
        list.push_back(entry);
    }
    return list;
}

// ---- PcxBuilder ----------------------------------------------------------------

PcxBuilder::PcxBuilder() {
    Manufacturer(10).Version(5).Encoding(1).BitsPerPixel(8).Size(4, 2).Dpi(72, 72);
    NPlanes(1).BytesPerLine(4).PaletteInfo(1);
}

PcxBuilder& PcxBuilder::Manufacturer(uint8_t value) {
    return HeaderByte(0, value);
}
PcxBuilder& PcxBuilder::Version(uint8_t value) {
    return HeaderByte(1, value);
}
PcxBuilder& PcxBuilder::Encoding(uint8_t value) {
    return HeaderByte(2, value);
}
PcxBuilder& PcxBuilder::BitsPerPixel(uint8_t value) {
    return HeaderByte(3, value);
}

PcxBuilder& PcxBuilder::Window(int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax) {
    // The casts keep the bit pattern, so a negative edge such as -1 is stored as FF FF.
    PutLe16(&header_[4], static_cast<uint16_t>(xMin));
    PutLe16(&header_[6], static_cast<uint16_t>(yMin));
    PutLe16(&header_[8], static_cast<uint16_t>(xMax));
    PutLe16(&header_[10], static_cast<uint16_t>(yMax));
    return *this;
}

PcxBuilder& PcxBuilder::Size(int16_t width, int16_t height) {
    // The edges are inclusive, so a width of 0 gives an XMax of -1.
    return Window(0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1));
}

PcxBuilder& PcxBuilder::Dpi(int16_t horizontal, int16_t vertical) {
    PutLe16(&header_[12], static_cast<uint16_t>(horizontal));
    PutLe16(&header_[14], static_cast<uint16_t>(vertical));
    return *this;
}

PcxBuilder& PcxBuilder::ColorMapEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    // HeaderByte's own check would not catch this: entry 16 would land on bytes 64 to 66 and
    // overwrite NPlanes and half of BytesPerLine.
    Require(index >= 0 && index < 16, "ColorMapEntry: the ColorMap has entries 0 to 15");
    HeaderByte(16 + 3 * index, red);
    HeaderByte(17 + 3 * index, green);
    return HeaderByte(18 + 3 * index, blue);
}

PcxBuilder& PcxBuilder::NPlanes(uint8_t value) {
    return HeaderByte(65, value);
}

PcxBuilder& PcxBuilder::BytesPerLine(int16_t value) {
    PutLe16(&header_[66], static_cast<uint16_t>(value));
    return *this;
}

PcxBuilder& PcxBuilder::PaletteInfo(uint16_t value) {
    PutLe16(&header_[68], value);
    return *this;
}

PcxBuilder& PcxBuilder::HeaderByte(int offset, uint8_t value) {
    Require(offset >= 0 && offset < 128, "HeaderByte: the header has bytes 0 to 127");
    header_[static_cast<size_t>(offset)] = value;
    return *this;
}

PcxBuilder& PcxBuilder::Data(const Bytes& coded) {
    body_.insert(body_.end(), coded.begin(), coded.end());
    return *this;
}

PcxBuilder& PcxBuilder::Rows(const std::vector<Bytes>& planeLines) {
    for (const Bytes& line : planeLines) Data(PcxRle(line));
    return *this;
}

PcxBuilder& PcxBuilder::TrailingPalette(const Bytes& rgb768) {
    Require(rgb768.size() == 768, "TrailingPalette: 256 entries of red, green, blue are 768 bytes");
    // Goes in at the current end of the body, so call this after the rows if the palette is to end
    // the file.
    body_.push_back(0x0C);
    return Data(rgb768);
}

Bytes PcxBuilder::Build() const {
    Bytes file(header_.begin(), header_.end());
    file.insert(file.end(), body_.begin(), body_.end());
    return file;
}

// ---- DcxBuilder ----------------------------------------------------------------

DcxBuilder& DcxBuilder::DirectoryArea(uint32_t bytes) {
    area_ = bytes;
    return *this;
}

DcxBuilder& DcxBuilder::Page(const Bytes& page) {
    pieces_.push_back({page, true});
    return *this;
}

DcxBuilder& DcxBuilder::Gap(uint32_t bytes, uint8_t fill) {
    // Marked as no page, so PageOffsets skips it but still moves the pages behind it.
    pieces_.push_back({Bytes(bytes, fill), false});
    return *this;
}

DcxBuilder& DcxBuilder::Entries(const std::vector<uint32_t>& entries) {
    entries_ = entries;
    // A flag of its own, so that an empty list can be asked for; otherwise it would look like no
    // list and the page offsets would be written.
    explicitEntries_ = true;
    return *this;
}

DcxBuilder& DcxBuilder::Magic(uint32_t magic) {
    magic_ = magic;
    return *this;
}

// With an area of 20, a page of 100 bytes, a gap of 10 and another page, the result is 20 and 130.
// It uses the area set at the time of the call and ignores Entries.
std::vector<uint32_t> DcxBuilder::PageOffsets() const {
    std::vector<uint32_t> offsets;
    uint32_t at = area_;
    for (const Piece& piece : pieces_) {
        if (piece.page) offsets.push_back(at);
        at += static_cast<uint32_t>(piece.bytes.size());
    }
    return offsets;
}

Bytes DcxBuilder::Build() const {
    const std::vector<uint32_t> entries = explicitEntries_ ? entries_ : PageOffsets();
    Bytes file(area_, 0);
    // Has to precede the PutLe32 calls, which would write past a smaller area. An area of 20 holds
    // four entries, as 4 * (1 + 4) = 20; a fifth needs 24 and stops the program.
    Require(4 * (1 + entries.size()) <= area_,
            "DcxBuilder: the directory area cannot hold the magic and every entry");
    PutLe32(file, 0, magic_);
    for (size_t i = 0; i < entries.size(); ++i) {
        PutLe32(file, 4 * (i + 1), entries[i]);
    }
    // The terminator is the zero the area already holds behind the list.
    for (const Piece& piece : pieces_)
        file.insert(file.end(), piece.bytes.begin(), piece.bytes.end());
    return file;
}

}  // namespace pcxflt::test
