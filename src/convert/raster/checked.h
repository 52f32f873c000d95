// Overflow-checked products for the sizes the library allocates from a
// file's header. Its raster, PNG and PNM parts are a host's code and see
// only the public headers (the module's pure layers serve the PCX part), so
// they keep this one helper of their own; the module's live in
// src/common/checked.h.
#pragma once

#include <optional>

namespace pcxflt::convert {

template <typename T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
    if (T product{}; !__builtin_mul_overflow(a, b, &product)) return product;
    return std::nullopt;
}

}  // namespace pcxflt::convert
