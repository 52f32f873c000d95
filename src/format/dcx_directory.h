// The DCX page directory as it sits in its 4100-byte block: word 0 the
// magic, word p the offset of page p, a 0 ending the list. Pure functions
// over the block, every edit of the list among them; the callers do the
// reading and writing (filter/directory_block.h).
#pragma once

#include <cstdint>

#include "common/byte_order.h"
#include "format/limits.h"
#include "pcxflt/filter.h"

namespace pcxflt::format {

[[nodiscard]] inline uint32_t directory_word(const uint8_t* block, uint32_t index) {
    return common::load_le32(block + 4 * index);
}
inline void set_directory_word(uint8_t* block, uint32_t index, uint32_t value) {
    common::store_le32(block + 4 * index, value);
}
[[nodiscard]] inline bool has_dcx_magic(const uint8_t* block) {
    return directory_word(block, 0) == DCX_MAGIC;
}

// Number of listed pages: entries from word 1 up to the first 0, at most
// 1023. Word 1024, the last of the block, is never a page entry.
[[nodiscard]] uint32_t count_pages(const uint8_t* block);

// Lowest listed offset (unsigned), or `emptyValue` when the list is empty.
[[nodiscard]] uint32_t lowest_page_offset(const uint8_t* block, uint32_t count,
                                          uint32_t emptyValue);

// Where page `page` of the list starts: walks at most `page` entries and
// stops at the end of the list. Returns the page reached (0 for an empty
// list, with start 0).
struct PageStart {
    uint32_t page;
    uint32_t start;
};
[[nodiscard]] PageStart find_page_start(const uint8_t* block, uint32_t page);

// Bytes of a directory that lists `count` pages: the magic, the entries and
// the 0 that ends the list. At most 4100 for 1023 pages.
[[nodiscard]] constexpr uint32_t directory_length(uint32_t count) {
    return 4 * count + 8;
}

// Edits of a list of `count` pages. Each ends the new list with its 0.
// Page p of the list: the new page `offset` takes the place of page p, whose
// bytes stay in the file, unlisted (p in 1..count).
void replace_entry(uint8_t* block, uint32_t count, uint32_t page, uint32_t offset);
// The new page becomes page p; pages p to count move up one (p in 1..count,
// count below 1023).
void insert_entry(uint8_t* block, uint32_t count, uint32_t page, uint32_t offset);
// The new page becomes page count + 1 (count below 1023).
void append_entry(uint8_t* block, uint32_t count, uint32_t offset);
// Page p leaves the list; pages behind it move down one (p in 1..count).
void remove_entry(uint8_t* block, uint32_t count, uint32_t page);

// A page runs from its own offset to the next higher listed offset, or to
// the end of the file. Entries need not be ascending: inserted pages
// reorder the list and replaced pages leave unlisted bytes behind.
[[nodiscard]] uint32_t find_page_end(const uint8_t* block, uint32_t start, uint32_t fileSize);

}  // namespace pcxflt::format
