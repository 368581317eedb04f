// Repeats, copied: each element of the flattened array, or each slice along
// an axis, as many times as its count says, in order.
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "libzel/array/axis.hpp"
#include "libzel/format.hpp"
#include "strided_walk.hpp"
#include "libzel/array/reshape.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

std::overflow_error TotalOverflow() {
    return std::overflow_error(Format("array size overflow: the sum of the repeat counts exceeds the maximum size {}",
                                      std::numeric_limits<std::size_t>::max()));
}

// The length of the repeated axis; `length` is the axis's own.
std::size_t RepeatedLength(const RepeatCounts &counts, std::size_t length) {
    std::size_t total = 0;
    if (const auto *each = std::get_if<std::uint64_t>(&counts)) {
        if (__builtin_mul_overflow(static_cast<std::size_t>(*each), length, &total)) throw TotalOverflow();
        return total;
    }
    const auto &list = std::get<std::vector<std::uint64_t>>(counts);
    if (list.size() != length)
        throw std::invalid_argument(
            Format("operands could not be broadcast together with shape ({},) ({},)", length, list.size()));
    for (std::uint64_t c : list) {
        if (__builtin_add_overflow(total, static_cast<std::size_t>(c), &total)) throw TotalOverflow();
    }
    return total;
}

// `array`'s slices along `axis`, each as often as its count says.
PolyArray RepeatSlices(const PolyArray &array, const RepeatCounts &counts, std::size_t axis) {
    const std::size_t length = array.shape()[axis];
    const std::vector<std::size_t> shape = detail::ShapeWithExtent(array, axis, RepeatedLength(counts, length));
    PolyArray result = CreatePolyArray(shape);
    if (result.size() == 0) return result;
    detail::GatherAlongAxis(
        array, axis,
        [&](auto take) {
            for (std::size_t k = 0; k < length; ++k) {
                const std::uint64_t c = std::holds_alternative<std::uint64_t>(counts)
                                            ? std::get<std::uint64_t>(counts)
                                            : std::get<std::vector<std::uint64_t>>(counts)[k];
                for (std::uint64_t r = 0; r < c; ++r) take(k);
            }
        },
        result.data());
    return result;
}

}  // namespace

PolyArray Repeat(const PolyArray &array, const RepeatCounts &counts) {
    const std::size_t n = array.size();
    if (const auto *list = std::get_if<std::vector<std::uint64_t>>(&counts); list && list->size() != n)
        throw std::invalid_argument(
            Format("operands could not be broadcast together with shape ({},) ({},)", n, list->size()));
    // A view when the elements allow it, else a row-major copy (with its warning).
    const PolyArray flat = ReshapeView(array, std::span<const std::size_t>(&n, 1));
    return RepeatSlices(flat, counts, 0);
}

PolyArray Repeat(const PolyArray &array, const RepeatCounts &counts, std::int64_t axis) {
    return RepeatSlices(array, counts, NormalizeAxis(axis, array.dimension()));
}

}  // namespace libzel
