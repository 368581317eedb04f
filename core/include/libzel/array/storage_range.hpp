// The addresses an array's elements can occupy, for the overlap tests of
// in-place writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libzel {

// The lowest and highest element start addresses of an array, over all
// strides (mixed signs included); empty when it has no element.
struct MemoryRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    bool empty = true;

    bool Contains(const void *address) const noexcept {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        return !empty && a >= low && a <= high;
    }
    bool Intersects(const MemoryRange &other) const noexcept {
        return !empty && !other.empty && other.low <= high && other.high >= low;
    }
};

template <typename T, typename Shape, typename Strides>
MemoryRange MemoryRangeOf(const T *data, const Shape &shape, const Strides &strides) noexcept {
    std::ptrdiff_t below = 0;
    std::ptrdiff_t above = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 0) return {};
        const auto reach = static_cast<std::ptrdiff_t>(strides[d]) * static_cast<std::ptrdiff_t>(shape[d] - 1);
        (reach < 0 ? below : above) += reach;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    const auto size = static_cast<std::ptrdiff_t>(sizeof(T));
    return {base + static_cast<std::uintptr_t>(below * size), base + static_cast<std::uintptr_t>(above * size), false};
}

template <typename A>
MemoryRange MemoryRangeOf(const A &array) noexcept {
    return MemoryRangeOf(array.data(), array.shape(), array.strides());
}

}  // namespace libzel
