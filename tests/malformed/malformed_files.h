// The malformed-file corpus: one file per class of bug that PCX readers are
// known for, each built in code and named after what it breaks, with what
// the module must make of it. The unit test loads each through the test
// host; make_malformed writes them out for pcxtool; the fuzzers take them
// as seeds.
#pragma once

#include <cstdint>
#include <vector>

#include "support/pcx_builder.h"

namespace pcxflt::test {

// How the load must fill the colour table.
inline constexpr int32_t kNoPaletteCheck = -1;
inline constexpr int32_t kGreyRamp = -2;
inline constexpr int32_t kTrailingPalette = -3;  // the file's last 768 bytes
// Any other value: the offset of the 768 RGB bytes in the file.

struct MalformedFile {
    const char* name;  // what it breaks; also the file name, with .pcx or .dcx
    Bytes (*build)();
    uint32_t page;  // the page the expectations are for

    int32_t infoStatus;    // fltInfo of that page
    int32_t loadStatus;    // fltLoad of that page
    int32_t rows;          // rows the load delivers
    int32_t zeroFromByte;  // in every row, bytes from here on are 0 (-1: not checked)
    int32_t zeroFromRow;   // rows from here on are all 0 (-1: not checked)
    int32_t palette;       // kNoPaletteCheck, kGreyRamp, or where the file's palette lies
    int32_t deleteStatus;  // fltDeletePage of that page
};

[[nodiscard]] const std::vector<MalformedFile>& MalformedFiles();

// "name.pcx" or "name.dcx", by whether the bytes start with the DCX magic.
[[nodiscard]] const char* MalformedExtension(const Bytes& bytes);

}  // namespace pcxflt::test
