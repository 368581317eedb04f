/*
 * Gives an array a new shape, sharing its elements when they lie evenly spaced in row-major order
 * and otherwise copying them or throwing. RowMajorStride decides which case applies and hands the
 * spacing to Reshape, which builds the new strides from it. Both ReshapeView overloads end in
 * Reshape; one always accepts a copy, the other leaves that choice to the caller.
 */
#include <optional>
#include <stdexcept>
#include <utility>

#include "libzel/process/log.hpp"
#include "libzel/array/reshape.hpp"

namespace libzel {
namespace {

// The innermost stride when the axes longer than 1 are row-major over it.
std::optional<std::ptrdiff_t> RowMajorStride(const PolyArray &array) {
    std::optional<std::ptrdiff_t> inner;
    std::ptrdiff_t expected = 0;
    for (std::size_t k = array.dimension(); k-- > 0;) {
        const std::size_t extent = array.shape()[k];
        if (extent == 1) continue;
        const std::ptrdiff_t stride = array.strides()[k];
        // The innermost stride may have any value, so evenly spaced views pass: shape (2, 3) with
        // strides (6, 2) yields 2. A transposed layout, shape (3, 2) with strides (1, 3), fails
        // because the outer axis would need 3 * 2 = 6.
        if (!inner) {
            inner = stride;
        } else if (stride != expected) {
            return std::nullopt;
        }
        expected = stride * static_cast<std::ptrdiff_t>(extent);
    }
    // With every extent equal to 1 there is a single element, and any stride would serve.
    return inner ? inner : std::optional<std::ptrdiff_t>(1);
}

PolyArray Reshape(const PolyArray &array, std::vector<std::size_t> shape, bool allow_copy) {
    if (CheckedElementCount(std::span<const std::size_t>(shape)) != array.size())
        throw std::invalid_argument("the new shape must hold the same number of elements");

    if (std::optional<std::ptrdiff_t> inner = RowMajorStride(array)) {
        std::vector<std::ptrdiff_t> strides(shape.size());
        std::ptrdiff_t running = *inner;
        for (std::size_t k = shape.size(); k-- > 0;) {
            strides[k] = running;
            running *= static_cast<std::ptrdiff_t>(shape[k]);
        }
        // The result uses the same elements, so a write through it shows in array; the copy made
        // below has no such link.
        return ShareElements(array, array.data(), std::move(shape), std::move(strides));
    }
    if (!allow_copy) throw std::runtime_error("Incompatible shape for in-place modification.");
    PolyArray copy = CreatePolyArray(shape);
    Poly *out = copy.data();
    for (const Poly &p : array) *out++ = p;
    Log(LogLevel::warning, "Incompatible shape for in-place modification; returning copy");
    return copy;
}

}  // namespace

PolyArray ReshapeView(const PolyArray &array, std::span<const std::size_t> shape) {
    return Reshape(array, std::vector<std::size_t>(shape.begin(), shape.end()), true);
}

PolyArray ReshapeView(const PolyArray &array, const std::vector<int> &shape, bool allow_copy) {
    return Reshape(array, std::vector<std::size_t>(shape.begin(), shape.end()), allow_copy);
}

}  // namespace libzel
