// The byte-wise walk, the eight-byte one, and the choice between them and
// the vector blocks. Each finer step takes over where a coarser one would
// reach `wanted`, so the byte-wise step always takes the last bytes.
#include "convert/pcx/code_walk.h"

#include <array>

#include "convert/pcx/code_walk_vector.h"

namespace pcxflt::convert {
namespace {

constexpr uint8_t kRunMark = 0xC0;  // a byte with both top bits set is a run count

// Which of eight bytes are count bytes, given which have both top bits set
// and whether the byte before them was a count byte: a count byte's
// successor is its value whatever it holds, so within a stretch of such
// bytes every other one counts, from the first. The module's decoder finds
// the same bytes with bit arithmetic (src/codec/rle_decode_simd.cpp);
// pcxtool cannot reach it through the public headers (see code_extent.h).
struct CountTable {
    std::array<std::array<uint8_t, 2>, 256> counts{};
    std::array<uint64_t, 256> byteMask{};  // 0xFF in each byte whose bit is set
    std::array<uint8_t, 256> ones{};       // bits set (no popcount instruction is assumed)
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
            if ((high >> bit) & 1) {
                t.byteMask[high] |= uint64_t{0xFF} << (8 * bit);
                ++t.ones[high];
            }
        }
    }
    return t;
}

constexpr CountTable kCountTable = make_count_table();

// Eight code bytes at once, if the walk stays below `wanted` after them.
bool take_word(CodeWalk& walk, const uint8_t* p, uint64_t wanted) {
    uint64_t w = 0;
    for (unsigned k = 0; k < 8; ++k) w |= uint64_t{p[k]} << (8 * k);
    // Bit 7 of each byte with both top bits set, gathered into bits 0..7.
    const uint64_t top = (w & (w << 1) & 0x8080808080808080ull) >> 7;
    const auto high = static_cast<unsigned>((top * 0x0102040810204080ull) >> 56);
    const bool pending = walk.pendingRun;
    const unsigned counts = kCountTable.counts[high][pending ? 1 : 0];
    const unsigned values = ((counts << 1) & 0xFFu) | (pending ? 1u : 0u);
    const unsigned inside = counts & 0x7Fu;  // count bytes whose value is in the word
    // At most four count bytes in eight: their lengths add up below 256.
    const uint64_t lengths = w & 0x3F3F3F3F3F3F3F3Full & kCountTable.byteMask[inside];
    const uint64_t expands = static_cast<uint64_t>(8 - kCountTable.ones[counts | values]) +
                             ((lengths * 0x0101010101010101ull) >> 56) +
                             (pending ? walk.runLength : 0);
    if (walk.decoded + expands >= wanted) return false;
    walk.decoded += expands;
    walk.pendingRun = (counts & 0x80u) != 0;
    walk.runLength = walk.pendingRun ? (w >> 56) & 0x3Fu : 0;
    return true;
}

size_t walk_words(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted) {
    size_t at = 0;
    while (size - at >= 8 && take_word(walk, codes + at, wanted)) at += 8;
    return at;
}

size_t walk_bytes(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted) {
    size_t at = 0;
    while (at < size && walk.decoded < wanted) {
        const uint8_t b = codes[at++];
        if (walk.pendingRun) {
            walk.decoded += walk.runLength;
            walk.pendingRun = false;
        } else if ((b & kRunMark) == kRunMark) {
            walk.runLength = b & 0x3Fu;
            walk.pendingRun = true;
        } else {
            ++walk.decoded;
        }
    }
    return at;
}

}  // namespace

size_t walk_codes(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted,
                  WalkPath path) {
    size_t at = 0;
    if (path == WalkPath::Avx2) at = walk_blocks_avx2(walk, codes, size, wanted);
    if (path == WalkPath::Sse2) at = walk_blocks_sse2(walk, codes, size, wanted);
    if (path != WalkPath::Bytes) at += walk_words(walk, codes + at, size - at, wanted);
    return at + walk_bytes(walk, codes + at, size - at, wanted);
}

std::vector<WalkPath> walk_paths_here() {
    std::vector<WalkPath> paths = {WalkPath::Bytes, WalkPath::Words};
    if (walk_has_sse2()) paths.push_back(WalkPath::Sse2);
    if (walk_has_avx2()) paths.push_back(WalkPath::Avx2);
    return paths;
}

WalkPath fastest_walk() {
    static const WalkPath kFastest = walk_paths_here().back();
    return kFastest;
}

}  // namespace pcxflt::convert
