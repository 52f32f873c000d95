// Pages for the whole-call benchmarks: each case's image as the host sees
// its rows, and a PCX file that holds it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "content.h"

namespace pcxflt::bench {

// How a page stores its pixels.
enum class Storage {
    Bits1,    // one 1-bit plane
    Planar4,  // four 1-bit planes: 16 colours, merged to 4-bit pixels on load
    Packed4,  // one plane of 4-bit pixels
    Bits8,    // one 8-bit plane and the trailing 256-colour palette
    Bits24,   // three 8-bit planes, merged to byte triples on load
};

struct FilterCase {
    const char* name;  // the benchmark's name after "load/" or "save/"
    ContentKind kind;
    Storage storage;
};

// The depths a host meets, each over the content it is typical for, and the
// hard and easy content at the common depths.
inline constexpr FilterCase kFilterCases[] = {
    {"photo_24bit", ContentKind::Photo, Storage::Bits24},
    {"photo_8bit", ContentKind::Photo, Storage::Bits8},
    {"photo_4bit_planar", ContentKind::Photo, Storage::Planar4},
    {"photo_4bit_packed", ContentKind::Photo, Storage::Packed4},
    {"document_8bit", ContentKind::Document, Storage::Bits8},
    {"document_1bit", ContentKind::Document, Storage::Bits1},
    {"noise_8bit", ContentKind::Noise, Storage::Bits8},
    {"noise_24bit", ContentKind::Noise, Storage::Bits24},
    {"one_colour_24bit", ContentKind::OneColour, Storage::Bits24},
    {"one_colour_8bit", ContentKind::OneColour, Storage::Bits8},
    {"dithered_1bit", ContentKind::Dithered, Storage::Bits1},
};

// Wide enough that the per-call work (open, header, palette, buffers) is
// noise beside the rows; tall enough for a few dozen input blocks.
inline constexpr int32_t kPageWidth = 4000;
inline constexpr int32_t kPageHeight = 512;

struct BenchPage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // per plane, as stored
    int32_t nPlanes = 0;
    int32_t bytesPerLine = 0;  // one stored plane line
    // Rows as the host sees them: what fltLoad hands over, what fltSave is
    // given. Packed pixels at 1, 4 and 8 bits, byte triples at 24.
    int32_t hostBitsPerPixel = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> rows;  // height rows of rowBytes
    std::vector<uint8_t> file;  // the page as a PCX file, coded by the test builder

    [[nodiscard]] std::span<const uint8_t> row(int32_t y) const {
        return {rows.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes),
                static_cast<size_t>(rowBytes)};
    }
    // Decoded row bytes at the file's own depth: what the rates count.
    [[nodiscard]] int64_t decoded_bytes() const { return int64_t{height} * nPlanes * bytesPerLine; }
};

// Made on first use and kept for the process, so that the load and the save
// of a case, and every run of a fixture, share one page.
[[nodiscard]] const BenchPage& bench_page(const FilterCase& c);

// The number of PCX planes and bits per plane of a storage.
[[nodiscard]] PlaneLayout stored_layout(Storage storage);

}  // namespace pcxflt::bench
