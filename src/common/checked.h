// Overflow-checked size arithmetic. Every size computed from file or host
// values goes through these, so that a hostile header cannot wrap a buffer
// size on 32-bit targets.
#pragma once

#include <cstdint>
#include <optional>

namespace pcxflt::common {

template <typename T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) {
    T r{};
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <typename T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
    T r{};
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace pcxflt::common
