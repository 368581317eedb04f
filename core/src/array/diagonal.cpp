// Copies of a diagonal: the kept axes in order, then the diagonal.
#include <algorithm>
#include <stdexcept>

#include "libzel/array/axis.hpp"
#include "strided_walk.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

constexpr AxisRule kDiagonalAxis1{.label = "axis1: ", .show_shifted = true};
constexpr AxisRule kDiagonalAxis2{.label = "axis2: ", .show_shifted = true};

}  // namespace

PolyArray Diagonal(const PolyArray &array, int offset, int axis1, int axis2) {
    const std::size_t ndim = array.dimension();
    const std::size_t a1 = NormalizeAxis(axis1, ndim, kDiagonalAxis1);
    const std::size_t a2 = NormalizeAxis(axis2, ndim, kDiagonalAxis2);
    // Compared after normalizing, so 1 and -1 on a 2-dimensional array count as the same axis.
    if (a1 == a2) throw std::invalid_argument("axis1 and axis2 cannot be the same");

    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
    for (std::size_t k = 0; k < ndim; ++k) {
        if (k == a1 || k == a2) continue;
        shape.push_back(array.shape()[k]);
        strides.push_back(array.strides()[k]);
    }
    const long long d1 = static_cast<long long>(array.shape()[a1]);
    const long long d2 = static_cast<long long>(array.shape()[a2]);
    // The offset is widened before it is negated, so the lowest int does not overflow. At most one
    // skip is non-zero: for extents 3 and 5, offset 1 gives skip2 = 1 and length min(3, 4) = 3,
    // while offset -1 gives skip1 = 1 and length min(2, 5) = 2.
    const long long skip1 = std::max(-static_cast<long long>(offset), 0LL);
    const long long skip2 = std::max(static_cast<long long>(offset), 0LL);
    const long long length = std::max(std::min(d1 - skip1, d2 - skip2), 0LL);
    shape.push_back(static_cast<std::size_t>(length));
    // One step along the diagonal moves one position on both axes.
    strides.push_back(array.strides()[a1] + array.strides()[a2]);

    PolyArray result = CreatePolyArray(shape);
    // An offset past the edge is clamped to length 0 and must leave here, before `first` is
    // computed outside the elements.
    if (length == 0) return result;
    const Poly *first = array.data() + skip1 * array.strides()[a1] + skip2 * array.strides()[a2];
    Poly *out = result.data();
    // `out` advances by one per call, so the offsets must arrive in row-major order of `shape`,
    // the diagonal fastest.
    detail::ForEachOffset(std::span<const std::size_t>(shape), std::span<const std::ptrdiff_t>(strides),
                          [&](std::ptrdiff_t offset_in) { *out++ = first[offset_in]; });
    return result;
}

}  // namespace libzel
