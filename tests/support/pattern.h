// Bytes for test inputs, made in code, and byte strings written as sums:
// Bytes{0x10} + repeat(40, 0x44).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcxflt::test {

using Bytes = std::vector<uint8_t>;

inline Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Picture bytes that code into both kinds of run-length code: stretches of
// `stretch` equal bytes alternate with stretches whose bytes all differ
// (0xC0 and above among them, which need a count byte of their own). Each
// seed gives other bytes.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed, uint32_t stretch = 5) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        const auto step = static_cast<uint32_t>(i);
        bytes[i] = (step / stretch) % 2 == 0 ? static_cast<uint8_t>(seed * 29u + step / stretch)
                                             : static_cast<uint8_t>(seed + step * 53u);
    }
    return bytes;
}

// Bytes with no short period, so that a block moved, repeated or left out
// shows in a comparison.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

}  // namespace pcxflt::test
