// Views with permuted axes: only the geometry moves, no element is touched.
#include <numeric>
#include <vector>

#include "vantrel/array/shape_ops.hpp"

namespace libzel {

PolyArray TransposeView(const PolyArray &array) {
    std::vector<std::size_t> axes(array.dimension());
    // Counting up from the back reverses the order: three axes give 2, 1, 0.
    std::iota(axes.rbegin(), axes.rend(), std::size_t{0});
    return TransposeView(array, axes);
}

PolyArray TransposeView(const PolyArray &array, std::span<const std::size_t> axes) {
    std::vector<std::size_t> shape(axes.size());
    std::vector<std::ptrdiff_t> strides(axes.size());
    // Every entry of axes must be below array.dimension(). Axes {1, 0} turn shape (2, 3) into (3,
    // 2), with the strides swapped alike.
    for (std::size_t i = 0; i < axes.size(); ++i) {
        shape[i] = array.shape()[axes[i]];
        strides[i] = array.strides()[axes[i]];
    }
    return ShareElements(array, array.data(), shape, strides);
}

}  // namespace libzel
