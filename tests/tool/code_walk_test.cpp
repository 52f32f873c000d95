// Guards against a walk over run-length codes that takes more or fewer
// bytes than the decoder does, or leaves a different state, on any of its
// paths: eight bytes at a time, and SSE2 and AVX2 blocks where the
// processor has them, against the byte-wise walk written out here.
#include "convert/pcx/code_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/pcx/code_walk_vector.h"

namespace pcxflt::tool_test {
namespace {

using pcxflt::convert::CodeWalk;
using pcxflt::convert::WalkPath;
using Bytes = std::vector<uint8_t>;

std::string path_name(WalkPath path) {
    switch (path) {
        case WalkPath::Bytes: return "bytes";
        case WalkPath::Words: return "words";
        case WalkPath::Sse2: return "sse2";
        case WalkPath::Avx2: return "avx2";
    }
    return "?";
}

// The decoder's rule one byte at a time: the bytes taken before the
// expansion reaches `wanted`, and the state after them.
struct Reference {
    size_t taken = 0;
    CodeWalk walk;
};

Reference walk_reference(const Bytes& codes, uint64_t wanted) {
    Reference r;
    while (r.taken < codes.size() && r.walk.decoded < wanted) {
        const uint8_t b = codes[r.taken++];
        if (r.walk.pendingRun) {
            r.walk.decoded += r.walk.runLength;
            r.walk.pendingRun = false;
        } else if (b >= 0xC0) {
            r.walk.runLength = b & 0x3F;
            r.walk.pendingRun = true;
        } else {
            ++r.walk.decoded;
        }
    }
    return r;
}

// Codes of different character: any bytes; mostly counts and high values
// (as photographs code); long literal stretches with a few runs; stretches
// of nothing but high bytes, where counts and values alternate; counts of
// zero.
Bytes random_codes(std::mt19937& rng, int kind, size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> high(0xC0, 0xFF);
    std::uniform_int_distribution<int> percent(0, 99);
    Bytes codes(size);
    for (uint8_t& b : codes) {
        const int p = percent(rng);
        switch (kind) {
            case 0: b = static_cast<uint8_t>(byte(rng)); break;
            case 1: b = static_cast<uint8_t>(p < 80 ? high(rng) : byte(rng)); break;
            case 2: b = static_cast<uint8_t>(p < 3 ? high(rng) : byte(rng) & 0x7F); break;
            case 3: b = static_cast<uint8_t>(p < 97 ? high(rng) : 0x11); break;
            default:
                b = static_cast<uint8_t>(p < 40 ? 0xC0 : p < 70 ? high(rng) : byte(rng));
                break;
        }
    }
    return codes;
}

// Feeds `codes` in pieces of random sizes, as reads of the file hand them
// over, until the walk reaches `wanted` or the codes run out.
Reference walk_in_pieces(const Bytes& codes, uint64_t wanted, WalkPath path, std::mt19937& rng) {
    std::uniform_int_distribution<size_t> piece(1, 300);
    Reference r;
    while (r.taken < codes.size() && r.walk.decoded < wanted) {
        const size_t n = std::min(piece(rng), codes.size() - r.taken);
        const size_t took = pcxflt::convert::walk_codes(r.walk, codes.data() + r.taken, n, wanted, path);
        EXPECT_LE(took, n);
        // A piece is taken whole unless the walk reached `wanted` in it.
        r.taken += took;
        if (took < n) {
            EXPECT_GE(r.walk.decoded, wanted);
            break;
        }
    }
    return r;
}

TEST(CodeWalk, EveryPathStopsWhereTheByteWiseWalkDoes) {
    std::mt19937 rng(20261225);
    int cutPoints = 0;
    for (int trial = 0; trial < 120; ++trial) {
        const int kind = trial % 5;
        const size_t size = std::uniform_int_distribution<size_t>(0, 2500)(rng);
        const Bytes codes = random_codes(rng, kind, size);
        const uint64_t total = walk_reference(codes, UINT64_MAX).walk.decoded;
        // Every point for short codes; for longer ones, points spread over
        // the whole expansion and every point near its end.
        std::vector<uint64_t> wanted;
        const uint64_t step = total < 600 ? 1 : total / 300;
        for (uint64_t w = 0; w <= total + 2; w += step) wanted.push_back(w);
        for (uint64_t w = total > 70 ? total - 70 : 0; w <= total + 2; ++w) wanted.push_back(w);
        for (const uint64_t w : wanted) {
            const Reference expected = walk_reference(codes, w);
            for (const WalkPath path : pcxflt::convert::walk_paths_here()) {
                const Reference got = walk_in_pieces(codes, w, path, rng);
                ASSERT_EQ(got.taken, expected.taken) << path_name(path) << ", kind " << kind
                                                     << ", trial " << trial << ", wanted " << w;
                ASSERT_EQ(got.walk.decoded, expected.walk.decoded) << path_name(path);
                ASSERT_EQ(got.walk.pendingRun, expected.walk.pendingRun) << path_name(path);
                // The run length means something only while its value is to come.
                if (expected.walk.pendingRun) {
                    ASSERT_EQ(got.walk.runLength, expected.walk.runLength) << path_name(path);
                }
                ++cutPoints;
            }
        }
    }
    std::printf("[ walk     ] %d cut points on %zu paths\n", cutPoints,
                pcxflt::convert::walk_paths_here().size());
}

// The mask arithmetic behind the vector blocks against a walk of the 64
// bits one at a time, on masks with stretches of every length.
TEST(CodeWalk, CountBytesAlternateWithinStretchesOfHighBytes) {
    std::mt19937_64 rng(64);
    for (int trial = 0; trial < 20000; ++trial) {
        // Sparse, dense and nearly full masks.
        uint64_t high = rng();
        if (trial % 3 == 1) high |= rng();
        if (trial % 3 == 2) high |= rng() | rng() | (~uint64_t{0} << (trial % 64));
        for (const bool pending : {false, true}) {
            uint64_t expected = 0;
            bool previousCount = pending;
            for (unsigned bit = 0; bit < 64; ++bit) {
                const bool count = ((high >> bit) & 1) != 0 && !previousCount;
                if (count) expected |= uint64_t{1} << bit;
                previousCount = count;
            }
            ASSERT_EQ(pcxflt::convert::count_bytes(high, pending), expected)
                << std::hex << high << (pending ? " pending" : "");
        }
    }
}

// The paths a processor without SSE2 or AVX2 would take are always here.
TEST(CodeWalk, ByteAndWordPathsAreAlwaysThere) {
    const std::vector<WalkPath> paths = pcxflt::convert::walk_paths_here();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], WalkPath::Bytes);
    EXPECT_EQ(paths[1], WalkPath::Words);
    EXPECT_EQ(pcxflt::convert::fastest_walk(), paths.back());
}

}  // namespace
}  // namespace pcxflt::tool_test
