#include "format/dcx_directory.h"

namespace pcxflt::format {

uint32_t count_pages(const uint8_t* block) {
    uint32_t n = 0;
    while (n < kMaxPages && directory_word(block, n + 1) != 0) ++n;
    return n;
}

uint32_t lowest_page_offset(const uint8_t* block, uint32_t count, uint32_t emptyValue) {
    if (count == 0) return emptyValue;
    uint32_t lowest = directory_word(block, 1);
    for (uint32_t i = 2; i <= count; ++i) {
        const uint32_t e = directory_word(block, i);
        if (e < lowest) lowest = e;
    }
    return lowest;
}

PageStart find_page_start(const uint8_t* block, uint32_t page) {
    PageStart result{0, 0};
    while (result.page < page && result.page < kMaxPages) {
        const uint32_t entry = directory_word(block, result.page + 1);
        if (entry == 0) break;
        result.start = entry;
        ++result.page;
    }
    return result;
}

uint32_t find_page_end(const uint8_t* block, uint32_t start, uint32_t fileSize) {
    uint32_t end = fileSize;
    for (uint32_t i = 1; i <= kMaxPages; ++i) {
        const uint32_t e = directory_word(block, i);
        if (e == 0) break;
        if (start < e && e < end) end = e;
    }
    return end;
}

}  // namespace pcxflt::format
