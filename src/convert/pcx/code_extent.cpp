// The scan reads the file in large blocks through the input's one
// descriptor; it keeps only a count and a position.
#include "convert/pcx/code_extent.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "convert/pcx/code_walk.h"
#include "convert/files/held_input.h"

namespace pcxflt::convert {
namespace {

constexpr uint64_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kPaletteMark = 0x0C;
constexpr uint64_t kPaletteBytes = 769;  // the mark and 256 red, green, blue triples
constexpr size_t kBlock = size_t{1} << 18;

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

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
        const WalkPath walkPath = fastest_walk();
        CodeWalk walk;
        while (walk.decoded < wanted) {
            const size_t got = std::fread(block.data(), 1, block.size(), file.get());
            if (got == 0) break;
            at += walk_codes(walk, block.data(), got, wanted, walkPath);
        }
        decoded = walk.decoded;
        if (walk.pendingRun) at -= 1;  // a count without its value expands to nothing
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

}  // namespace pcxflt::convert
