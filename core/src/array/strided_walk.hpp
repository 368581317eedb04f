// Row-major walks over strided elements. A view's strides may be negative or
// zero, so its elements are reached through offsets, never by position in
// the buffer.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel::detail {

// Calls f(offset) for every multi-index of `shape` in row-major order, the
// offset being the sum of index times stride; nothing for an empty extent,
// once (offset 0) for no axes.
template <typename Extent, typename F>
void ForEachOffset(std::span<const Extent> shape, std::span<const std::ptrdiff_t> strides, F &&f) {
    for (Extent extent : shape) {
        if (extent == 0) return;
    }
    const std::size_t n = shape.size();
    std::vector<std::size_t> counter(n, 0);
    std::ptrdiff_t offset = 0;
    for (;;) {
        f(offset);
        std::size_t k = n;
        for (;;) {
            if (k == 0) return;
            --k;
            offset += strides[k];
            if (++counter[k] < shape[k]) break;
            offset -= strides[k] * static_cast<std::ptrdiff_t>(shape[k]);
            counter[k] = 0;
        }
    }
}

template <typename F>
void ForEachElement(const PolyArray &array, F &&f) {
    const Poly *data = array.data();
    ForEachOffset(std::span<const std::size_t>(array.shape()), std::span<const std::ptrdiff_t>(array.strides()),
                  [&](std::ptrdiff_t offset) { f(data[offset]); });
}

// The element at `position` in row-major order.
inline const Poly &ElementAtPosition(const PolyArray &array, std::size_t position) {
    std::ptrdiff_t offset = 0;
    for (std::size_t k = array.dimension(); k-- > 0;) {
        const auto extent = static_cast<std::size_t>(array.shape()[k]);
        offset += static_cast<std::ptrdiff_t>(position % extent) * array.strides()[k];
        position /= extent;
    }
    return array.data()[offset];
}

// The elements in row-major order.
inline std::vector<const Poly *> RowMajorElements(const PolyArray &array) {
    std::vector<const Poly *> elements;
    elements.reserve(array.size());
    ForEachElement(array, [&](const Poly &p) { elements.push_back(&p); });
    return elements;
}

// The first element when the elements lie one after another in row-major
// order (axes of extent 1 ignored), else null.
inline const Poly *ContiguousData(const PolyArray &array) {
    std::ptrdiff_t expected = 1;
    for (std::size_t k = array.dimension(); k-- > 0;) {
        const auto extent = array.shape()[k];
        if (extent == 0) return array.data();
        if (extent == 1) continue;
        if (array.strides()[k] != expected) return nullptr;
        expected *= static_cast<std::ptrdiff_t>(extent);
    }
    return array.data();
}

// Copies slices along `axis` into `out` in row-major order of the result:
// for every position of the outer axes, `sources(take)` calls take(k) once
// for each source index k along the axis, in result order.
template <typename Sources>
Poly *GatherAlongAxis(const PolyArray &array, std::size_t axis, Sources &&sources, Poly *out) {
    const std::span<const std::size_t> shape(array.shape());
    const std::span<const std::ptrdiff_t> strides(array.strides());
    const Poly *data = array.data();
    const std::ptrdiff_t step = strides[axis];
    ForEachOffset(shape.first(axis), strides.first(axis), [&](std::ptrdiff_t outer) {
        sources([&](std::size_t k) {
            const Poly *slice = data + outer + static_cast<std::ptrdiff_t>(k) * step;
            ForEachOffset(shape.subspan(axis + 1), strides.subspan(axis + 1),
                          [&](std::ptrdiff_t inner) { *out++ = slice[inner]; });
        });
    });
    return out;
}

// The array's shape with the extent of `axis` replaced.
inline std::vector<std::size_t> ShapeWithExtent(const PolyArray &array, std::size_t axis, std::size_t extent) {
    std::vector<std::size_t> shape(array.shape().begin(), array.shape().end());
    shape[axis] = extent;
    return shape;
}

}  // namespace libzel::detail
