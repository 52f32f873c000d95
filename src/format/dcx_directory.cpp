/*
 * Searches and edits a zero-terminated list of page offsets in place, in a block that the caller
 * owns. Searches that take no count stop at the first 0 or after 1023 entries. The edits place the
 * new terminator by the count passed in, so that count is stale after an insert, append or
 * removal.
 */
#include "format/dcx_directory.h"

#include <cstring>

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

void replace_entry(uint8_t* block, uint32_t count, uint32_t page, uint32_t offset) {
    set_directory_word(block, page, offset);
    // With 1023 pages this is word 1024, which count_pages never reads and so may not be 0 yet.
    set_directory_word(block, count + 1, 0);
}

void insert_entry(uint8_t* block, uint32_t count, uint32_t page, uint32_t offset) {
    uint8_t* at = block + 4 * page;
    // With count 3 and page 2, 8 bytes move words 2 and 3 to 3 and 4; the 0 then goes to word 5.
    std::memmove(at + 4, at, 4 * (count - page + 1));
    set_directory_word(block, page, offset);
    set_directory_word(block, count + 2, 0);
}

void append_entry(uint8_t* block, uint32_t count, uint32_t offset) {
    set_directory_word(block, count + 1, offset);
    set_directory_word(block, count + 2, 0);
}

void remove_entry(uint8_t* block, uint32_t count, uint32_t page) {
    uint8_t* at = block + 4 * page;
    std::memmove(at, at + 4, 4 * (count - page));
    set_directory_word(block, count, 0);
}

uint32_t find_page_end(const uint8_t* block, uint32_t start, uint32_t fileSize) {
    uint32_t end = fileSize;
    for (uint32_t i = 1; i <= kMaxPages; ++i) {
        const uint32_t e = directory_word(block, i);
        if (e == 0) break;
        // Strict comparison skips the page itself: with offsets 4100, 9000 and 6000, the page at
        // 4100 ends at 6000.
        if (start < e && e < end) end = e;
    }
    return end;
}

}  // namespace pcxflt::format
