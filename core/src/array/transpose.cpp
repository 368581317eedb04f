// Views with permuted axes: only the geometry moves, no element is touched.
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/array/axis.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

constexpr AxisRule kTransposeAxis{.subject = "self"};
constexpr AxisRule kSwapAxis1{.label = "axis1: "};
constexpr AxisRule kSwapAxis2{.label = "axis2: "};

// Axis i of the result is axis axes[i] of the array, extent and stride moved together, with the
// data pointer unchanged. For shape (2, 3) with strides (3, 1), axes {1, 0} give shape (3, 2) and
// strides (1, 3). The callers pass each axis exactly once.
PolyArray Permuted(const PolyArray &array, const std::vector<std::size_t> &axes) {
    std::vector<std::size_t> shape(axes.size());
    std::vector<std::ptrdiff_t> strides(axes.size());
    for (std::size_t i = 0; i < axes.size(); ++i) {
        shape[i] = array.shape()[axes[i]];
        strides[i] = array.strides()[axes[i]];
    }
    return ShareElements(array, array.data(), std::move(shape), std::move(strides));
}

}  // namespace

PolyArray TransposeView(const PolyArray &array) {
    std::vector<std::size_t> axes(array.dimension());
    for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = axes.size() - 1 - i;
    return Permuted(array, axes);
}

PolyArray TransposeView(const PolyArray &array, std::span<const std::int64_t> axes) {
    std::vector<std::size_t> permutation;
    permutation.reserve(axes.size());
    for (std::int64_t axis : axes) permutation.push_back(NormalizeAxis(axis, array.dimension(), kTransposeAxis));
    std::vector<bool> seen(array.dimension(), false);
    // Equal length and no repeat together prove a permutation. Repeats are looked for after
    // normalizing, so two spellings of one axis count as the same.
    bool valid = permutation.size() == array.dimension();
    for (std::size_t axis : permutation) {
        valid = valid && !seen[axis];
        seen[axis] = true;
    }
    if (!valid) throw std::invalid_argument("Wrong permutation");
    return Permuted(array, permutation);
}

PolyArray SwapAxes(const PolyArray &array, std::int64_t axis1, std::int64_t axis2) {
    const std::size_t a1 = NormalizeAxis(axis1, array.dimension(), kSwapAxis1);
    const std::size_t a2 = NormalizeAxis(axis2, array.dimension(), kSwapAxis2);
    std::vector<std::size_t> axes(array.dimension());
    // Starts from the identity, so the other axes keep their place; when a1 equals a2 the swap
    // changes nothing and the view has the original geometry.
    for (std::size_t k = 0; k < axes.size(); ++k) axes[k] = k;
    std::swap(axes[a1], axes[a2]);
    return Permuted(array, axes);
}

}  // namespace libzel
