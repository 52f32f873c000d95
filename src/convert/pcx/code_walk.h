// Walking a page's run-length codes to count what they expand to, without
// decoding them into rows. A byte with both top bits set is a count (its
// low six bits) and the byte after it, whatever it holds, is the value;
// any other byte stands for itself. The walk stops at the first code byte
// after which the expansion reaches the bytes the rows want, exactly where
// the module's decoder stops taking codes.
//
// There are several ways to walk: byte by byte (the reference), eight
// bytes at a time with a table, and 64 bytes at a time with SSE2 or AVX2
// where the processor has them. All take exactly the same bytes and leave
// the same state; fastest_walk() picks the quickest this processor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcxflt::convert {

struct CodeWalk {
    uint64_t decoded = 0;     // bytes the codes taken so far expand to
    bool pendingRun = false;  // the last byte taken is a count, its value is still to come
    uint64_t runLength = 0;   // that count's run length
};

enum class WalkPath { Bytes, Words, Sse2, Avx2 };

// Takes bytes of `codes` (of `size` bytes) while the walk's expansion is
// below `wanted`; returns how many it took. Codes continue across calls.
size_t walk_codes(CodeWalk& walk, const uint8_t* codes, size_t size, uint64_t wanted,
                  WalkPath path);

// The paths this processor runs, Bytes first.
[[nodiscard]] std::vector<WalkPath> walk_paths_here();

// The quickest of them.
[[nodiscard]] WalkPath fastest_walk();

}  // namespace pcxflt::convert
