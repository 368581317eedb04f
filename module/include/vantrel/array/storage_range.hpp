// The addresses an array's elements can occupy, for overlap tests of
// in-place writes.
#pragma once

#include <cstddef>

#include "libzel/poly/poly.hpp"

namespace libzel {

struct StorageSpan {
    const Poly *low = nullptr;
    const Poly *high = nullptr;
    bool empty = true;
};

// From the lowest to the highest element address over every axis, whatever
// the signs of the strides; empty when an extent is 0.
template <typename Shape, typename Strides>
StorageSpan StorageRange(const Poly *data, const Shape &shape, const Strides &strides) {
    std::ptrdiff_t low = 0, high = 0;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] == 0) return {};
        const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(strides[k]) * static_cast<std::ptrdiff_t>(shape[k] - 1);
        (reach < 0 ? low : high) += reach;
    }
    return {data + low, data + high, false};
}

inline bool RangesOverlap(const StorageSpan &a, const StorageSpan &b) {
    return !a.empty && !b.empty && a.low <= b.high && b.low <= a.high;
}

}  // namespace libzel
