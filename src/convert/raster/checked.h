// Overflow-checked products for the sizes pcxtool allocates from a file's
// header. pcxtool is a host and sees only the public headers, so it keeps
// this one helper of its own; the module's live in src/common/checked.h.
#pragma once

#include <optional>

namespace pcxflt::convert {

template <typename T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
    if (T product{}; !__builtin_mul_overflow(a, b, &product)) return product;
    return std::nullopt;
}

}  // namespace pcxflt::convert
