// The first row's codes, walked by the same rule as the scan for cut data
// (code_walk.h), up to the page's end.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "convert/files/held_input.h"
#include "convert/pcx/code_walk.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/pcx_probe.h"
#include "format/limits.h"

namespace pcxflt::convert {
namespace {

constexpr uint8_t kManufacturer = 0x0A;
constexpr size_t kBlock = size_t{1} << 16;

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

int16_t le16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

}  // namespace

bool first_row_complete(const std::string& path, uint32_t page) {
    const PageDirectory dir = read_page_directory(path);
    if (dir.pages.empty()) return true;
    const size_t index = std::min<size_t>(std::max<uint32_t>(page, 1), dir.pages.size()) - 1;
    const PageRange& range = dir.pages[index];
    const uint64_t end = range.end;
    const uint64_t dataStart = uint64_t{range.start} + format::kHeaderSize;
    if (dataStart > end) return true;

    const std::unique_ptr<FILE, CloseFile> file(std::fopen(reading_name(path).c_str(), "rb"));
    std::array<uint8_t, format::kHeaderSize> header{};
    if (!file || std::fseek(file.get(), static_cast<long>(range.start), SEEK_SET) != 0 ||
        std::fread(header.data(), 1, header.size(), file.get()) != header.size() ||
        header[0] != kManufacturer) {
        return true;
    }
    const int32_t width = int32_t{le16(header.data() + 8)} - le16(header.data() + 4) + 1;
    const int32_t height = int32_t{le16(header.data() + 10)} - le16(header.data() + 6) + 1;
    const int32_t planes = static_cast<int8_t>(header[65]);
    const int32_t lineBytes = le16(header.data() + 66);
    // No pixels or no planes: the module refuses the page itself.
    if (width < 1 || height < 1 || planes < 1) return true;
    // Lines of no bytes hold no row at all.
    if (lineBytes < 1) return false;
    const uint64_t rowBytes = static_cast<uint64_t>(planes) * static_cast<uint64_t>(lineBytes);

    const uint64_t available = end - dataStart;
    // Encoding 0: the lines are stored as they stand.
    if (header[2] == 0) return available >= rowBytes;
    std::vector<uint8_t> block(kBlock);
    CodeWalk walk;
    uint64_t left = available;
    while (walk.decoded < rowBytes && left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        const size_t got = std::fread(block.data(), 1, want, file.get());
        if (got == 0) break;
        left -= got;
        (void)walk_codes(walk, block.data(), got, rowBytes, fastest_walk());
    }
    return walk.decoded >= rowBytes;
}

}  // namespace pcxflt::convert
