// The scan reads the file in large blocks through the input's one
// descriptor; it keeps only a count and a position.
#include "code_extent.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "held_input.h"

namespace pcxtool {
namespace {

constexpr uint64_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kRunMark = 0xC0;  // a byte with both top bits set is a run count
constexpr uint8_t kPaletteMark = 0x0C;
constexpr uint64_t kPaletteBytes = 769;  // the mark and 256 red, green, blue triples
constexpr size_t kBlock = size_t{1} << 18;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose, while
// each early return still closes an open file.
struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Which of eight bytes are count bytes, given which have both top bits set
// and whether the byte before them was a count byte: a count byte's
// successor is its value whatever it holds, so within a stretch of such
// bytes every other one counts, from the first. The module's vector scan
// (src/codec/rle_decode_simd.cpp) builds the same table; pcxtool cannot
// reach it through the public headers (see code_extent.h).
struct CountTable {
    std::array<std::array<uint8_t, 2>, 256> counts{};
    std::array<uint64_t, 256> byteMask{};  // 0xFF in each byte whose bit is set
};

constexpr CountTable make_count_table() {
    CountTable t;
    for (unsigned high = 0; high < 256; ++high) {
        for (unsigned carry = 0; carry < 2; ++carry) {
            bool previous = carry != 0;
            unsigned mask = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                const bool count = ((high >> bit) & 1) != 0 && !previous;
                if (count) mask |= 1u << bit;
                previous = count;
            }
            t.counts[high][carry] = static_cast<uint8_t>(mask);
        }
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((high >> bit) & 1) t.byteMask[high] |= uint64_t{0xFF} << (8 * bit);
        }
    }
    return t;
}

constexpr CountTable kCountTable = make_count_table();

struct CodeWord {
    uint64_t expandsTo = 0;    // bytes the eight code bytes decode to
    bool endsInCount = false;  // the last byte is a count byte, its value follows
    uint64_t lastCount = 0;    // that count byte's run length
};

// Eight code bytes at once. `pending`: the byte before them was a count
// byte of `pendingLength`, so the first byte is its value.
CodeWord scan_word(const uint8_t* p, bool pending, uint64_t pendingLength) {
    uint64_t w = 0;
    for (unsigned k = 0; k < 8; ++k) w |= uint64_t{p[k]} << (8 * k);
    // Bit 7 of each byte with both top bits set, gathered into bits 0..7.
    const uint64_t top = (w & (w << 1) & 0x8080808080808080ull) >> 7;
    const auto high = static_cast<unsigned>((top * 0x0102040810204080ull) >> 56);
    const unsigned counts = kCountTable.counts[high][pending ? 1 : 0];
    const unsigned values = ((counts << 1) & 0xFFu) | (pending ? 1u : 0u);
    const unsigned inside = counts & 0x7Fu;  // count bytes whose value is in the word
    // At most four count bytes in eight: their lengths add up below 256.
    const uint64_t lengths = w & 0x3F3F3F3F3F3F3F3Full & kCountTable.byteMask[inside];
    CodeWord out;
    out.expandsTo = static_cast<uint64_t>(8 - __builtin_popcount(counts | values)) +
                    ((lengths * 0x0101010101010101ull) >> 56) + (pending ? pendingLength : 0);
    out.endsInCount = (counts & 0x80u) != 0;
    out.lastCount = out.endsInCount ? (w >> 56) & 0x3Fu : 0;
    return out;
}

// Low byte first, and signed: 0x50 0x01 gives 336, 0xFF 0xFF gives -1.
int16_t le16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace

std::optional<CodedExtent> find_coded_extent(const std::string& path, const PageRange& range,
                                             uint64_t fileSize) {
    if (range.start + kHeaderSize > fileSize) return std::nullopt;
    const std::unique_ptr<FILE, CloseFile> file(std::fopen(reading_name(path).c_str(), "rb"));
    if (!file || std::fseek(file.get(), static_cast<long>(range.start), SEEK_SET) != 0) {
        return std::nullopt;
    }
    std::array<uint8_t, kHeaderSize> header{};
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size() ||
        header[0] != kManufacturer) {
        return std::nullopt;
    }
    const int32_t height = int32_t{le16(header.data() + 10)} - le16(header.data() + 6) + 1;
    const int32_t planes = static_cast<int8_t>(header[65]);
    const int32_t lineBytes = le16(header.data() + 66);
    if (planes < 1) return std::nullopt;

    CodedExtent extent;
    extent.rows = std::max(height, 0);
    // BytesPerLine of 0 or below decodes nothing: the rows stay blank and
    // no code byte is taken.
    const uint64_t rowBytes =
        static_cast<uint64_t>(planes) * static_cast<uint64_t>(std::max(lineBytes, 0));
    const uint64_t wanted = rowBytes * static_cast<uint64_t>(extent.rows);
    const uint64_t dataStart = range.start + kHeaderSize;

    uint64_t decoded = 0;
    uint64_t at = dataStart;
    if (header[2] == 0) {
        // Stored lines: the bytes themselves.
        decoded = std::min(wanted, fileSize - dataStart);
        at = dataStart + decoded;
    } else {
        std::vector<uint8_t> block(kBlock);
        bool pendingRun = false;  // a count byte read, its value byte not yet
        uint64_t runLength = 0;
        while (decoded < wanted) {
            const size_t got = std::fread(block.data(), 1, block.size(), file.get());
            if (got == 0) break;
            size_t i = 0;
            while (i < got && decoded < wanted) {
                // Eight code bytes at a time while the rows need more than
                // they give; the byte-wise step below takes the rest.
                if (got - i >= 8) {
                    const CodeWord w = scan_word(block.data() + i, pendingRun, runLength);
                    if (decoded + w.expandsTo < wanted) {
                        decoded += w.expandsTo;
                        i += 8;
                        pendingRun = w.endsInCount;
                        runLength = w.lastCount;
                        continue;
                    }
                }
                const uint8_t b = block[i++];
                if (pendingRun) {
                    decoded += runLength;
                    pendingRun = false;
                } else if ((b & kRunMark) == kRunMark) {
                    runLength = b & 0x3Fu;
                    pendingRun = true;
                } else {
                    ++decoded;
                }
            }
            at += i;
        }
        if (pendingRun) at -= 1;  // a count without its value expands to nothing
    }
    extent.dataEnd = at;
    extent.end = at;
    if (decoded < wanted) {
        extent.cut = true;
        extent.firstShortRow = static_cast<int32_t>(rowBytes == 0 ? 0 : decoded / rowBytes);
        return extent;
    }
    // An 8-bit page's 256 colours follow its data, after the 0x0C mark.
    const bool eightBit = header[3] == 8 && planes == 1;
    if (eightBit && at + kPaletteBytes <= std::max<uint64_t>(range.end, at) &&
        std::fseek(file.get(), static_cast<long>(at), SEEK_SET) == 0 &&
        std::fgetc(file.get()) == kPaletteMark) {
        extent.trailingPalette = true;
        extent.end = at + kPaletteBytes;
    } else if (eightBit) {
        extent.paletteAtPageEnd = true;
    }
    return extent;
}

// Unlike find_coded_extent, this does not reject a plane count below 1; both values are passed on
// as signed bytes.
std::optional<PlaneLayout> plane_layout(const std::string& path, const PageRange& range) {
    const std::unique_ptr<FILE, CloseFile> file(std::fopen(reading_name(path).c_str(), "rb"));
    std::array<uint8_t, kHeaderSize> header{};
    if (!file || std::fseek(file.get(), static_cast<long>(range.start), SEEK_SET) != 0 ||
        std::fread(header.data(), 1, header.size(), file.get()) != header.size() ||
        header[0] != kManufacturer) {
        return std::nullopt;
    }
    return PlaneLayout{static_cast<int8_t>(header[3]), static_cast<int8_t>(header[65])};
}

// Comparing first matters because the subtraction is unsigned and the data may end beyond the
// page's range.
uint64_t unlisted_after(const CodedExtent& extent, const PageRange& range) {
    return range.end > extent.end ? range.end - extent.end : 0;
}

std::string extent_text(const CodedExtent& extent, const PageRange& range) {
    if (extent.cut) {
        return "cut short: data ends in row " + std::to_string(extent.firstShortRow + 1) + " of " +
               std::to_string(extent.rows);
    }
    const uint64_t unlisted = unlisted_after(extent, range);
    return "coded data to byte " + std::to_string(extent.end) + ", " + std::to_string(unlisted) +
           (unlisted == 1 ? " byte" : " bytes") + " unlisted after it";
}

// The text starts with a comma, so the caller's object must already hold a member. "coded_end"
// includes a trailing palette, since it comes from `end` and not `dataEnd`.
std::string extent_json(const CodedExtent& extent, const PageRange& range) {
    std::string out = ", \"coded_end\": " + std::to_string(extent.end) +
                      ", \"unlisted_after\": " + std::to_string(unlisted_after(extent, range));
    if (extent.cut) out += ", \"data_ends_in_row\": " + std::to_string(extent.firstShortRow + 1);
    return out;
}

std::optional<std::string> cut_warning(const CodedExtent& extent, uint32_t page, bool dcx) {
    if (!extent.cut) return std::nullopt;
    const std::string what = dcx ? "page " + std::to_string(page) : std::string("the page");
    return what + " is cut short: its data ends in row " +
           std::to_string(extent.firstShortRow + 1) + " of " + std::to_string(extent.rows) +
           ", and the rows from there on are blank (colour 0)";
}

}  // namespace pcxtool
