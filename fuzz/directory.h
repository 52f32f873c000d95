// The page list of a file as the module reads it: the first 4100 bytes,
// zero-padded when the file is shorter (a word cut off by the end of the
// file counts with zeros for its missing bytes), entries up to the first 0
// or the 1023rd. Empty when the file does not start with the DCX magic.
#pragma once

#include <cstdint>
#include <vector>

namespace pcxflt::fuzz {

[[nodiscard]] inline bool HasDcxMagic(const std::vector<uint8_t>& file) {
    return file.size() >= 4 && file[0] == 0xB1 && file[1] == 0x68 && file[2] == 0xDE &&
           file[3] == 0x3A;
}

[[nodiscard]] inline std::vector<uint32_t> ListedPages(const std::vector<uint8_t>& file) {
    std::vector<uint32_t> list;
    if (!HasDcxMagic(file)) return list;
    const auto byte = [&file](size_t i) -> uint32_t { return i < file.size() ? file[i] : 0u; };
    for (size_t entry = 1; entry <= 1023; ++entry) {
        const size_t at = 4 * entry;
        const uint32_t word =
            byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
        if (word == 0) break;
        list.push_back(word);
    }
    return list;
}

}  // namespace pcxflt::fuzz
