// Copies of the elements at given positions, along one axis or over the
// flattened array. Every position is checked before anything is copied.
#include <stdexcept>

#include "libzel/array/axis.hpp"
#include "libzel/format.hpp"
#include "strided_walk.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

// The positions as offsets into 0 .. size - 1, in the caller's order.
std::vector<std::size_t> NormalizePositions(std::span<const std::int64_t> positions, std::size_t size,
                                            std::size_t axis) {
    // The size is made signed first: with an unsigned n, -n would wrap and the range test below
    // would compare the wrong values.
    const auto n = static_cast<std::int64_t>(size);
    std::vector<std::size_t> out;
    out.reserve(positions.size());
    for (std::int64_t i : positions) {
        // Accepts -size to size - 1: for size 5, -1 becomes 4, while -6 and 5 throw. Size 0
        // rejects every index, yet an empty list of positions still passes.
        if (i < -n || i >= n)
            throw std::out_of_range(Format("index {} is out of bounds for axis {} with size {}", i, axis, size));
        out.push_back(static_cast<std::size_t>(i < 0 ? i + n : i));
    }
    return out;
}

// A single index gives a Poly, a list gives a one-axis array even when it holds one position.
// Errors name axis 0, as the flattened array has no other.
std::variant<PolyArray, Poly> TakeFlat(const PolyArray &array, const TakeIndices &indices) {
    if (const auto *single = std::get_if<std::int64_t>(&indices)) {
        const std::size_t p = NormalizePositions(std::span(single, 1), array.size(), 0)[0];
        return Poly(detail::ElementAtPosition(array, p));
    }
    const std::vector<std::size_t> positions =
        NormalizePositions(std::get<std::vector<std::int64_t>>(indices), array.size(), 0);
    PolyArray result = CreatePolyArray(std::vector<std::size_t>{positions.size()});
    Poly *out = result.data();
    for (std::size_t p : positions) *out++ = detail::ElementAtPosition(array, p);
    return result;
}

}  // namespace

// The normalized axis is dropped; the call serves only as a check.
void CheckTakeAxis(const PolyArray &array, std::int64_t axis) { NormalizeAxis(axis, array.dimension()); }

std::variant<PolyArray, Poly> Take(const PolyArray &array, const TakeIndices &indices,
                                   std::optional<std::int64_t> axis) {
    if (!axis) return TakeFlat(array, indices);
    const std::size_t a = NormalizeAxis(*axis, array.dimension());
    const std::size_t size = array.shape()[a];

    if (const auto *single = std::get_if<std::int64_t>(&indices)) {
        const std::size_t p = NormalizePositions(std::span(single, 1), size, a)[0];
        // Taking from the only axis leaves no axes, so the result is the element itself. The
        // stride may be negative, hence the signed product.
        if (array.dimension() == 1) return Poly(array.data()[static_cast<std::ptrdiff_t>(p) * array.strides()[0]]);
        std::vector<std::size_t> shape(array.shape().begin(), array.shape().end());
        shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(a));
        PolyArray result = CreatePolyArray(shape);
        // One source index per outer position: shape (2, 3, 4) taken on axis 1 fills (2, 4).
        detail::GatherAlongAxis(array, a, [&](auto take) { take(p); }, result.data());
        return result;
    }
    const std::vector<std::size_t> positions =
        NormalizePositions(std::get<std::vector<std::int64_t>>(indices), size, a);
    // The axis gets the number of positions as its extent, zero included, and repeats are copied
    // again: positions 2, 0, 2 on axis 1 turn a row a b c into c a c.
    PolyArray result = CreatePolyArray(detail::ShapeWithExtent(array, a, positions.size()));
    detail::GatherAlongAxis(
        array, a,
        [&](auto take) {
            for (std::size_t p : positions) take(p);
        },
        result.data());
    return result;
}

}  // namespace libzel
