// Operations that rearrange, repeat, gather or reduce the elements of a
// PolyArray. Views share the array's ownership; every other result owns
// fresh copies (allocator and sparse form shared, term table copied).
// Arguments are checked before anything is allocated, so a failure leaves
// the array untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel {

// A view with the axes reversed.
PolyArray TransposeView(const PolyArray &array);
// A view whose axis i is the array's axis axes[i]; `axes` is a permutation
// (std::invalid_argument "Wrong permutation" otherwise). Negative axes count
// from the end; every axis is checked before the permutation.
PolyArray TransposeView(const PolyArray &array, std::span<const std::int64_t> axes);
// A view with two axes exchanged.
PolyArray SwapAxes(const PolyArray &array, std::int64_t axis1, std::int64_t axis2);

// Copies of the diagonal along axis1 and axis2, which becomes the last axis.
// std::invalid_argument for an axis out of range or two equal axes.
PolyArray Diagonal(const PolyArray &array, int offset, int axis1, int axis2);

// Copy-assigns `value` to every element the array addresses.
void Fill(PolyArray &array, const Poly &value);

// Shifts the elements cyclically in row-major order, or along one axis.
// std::invalid_argument for an axis out of range.
PolyArray Roll(const PolyArray &array, int shift, std::optional<int> axis);

// Repeat counts: one for every position, or one count for all. The total
// along the axis must fit 64 bits (std::overflow_error).
using RepeatCounts = std::variant<std::uint64_t, std::vector<std::uint64_t>>;

// Element k of the flattened array counts[k] times, one after another.
// std::invalid_argument when a list of counts does not have one per element.
PolyArray Repeat(const PolyArray &array, const RepeatCounts &counts);
// Slice k along `axis` counts[k] times. std::invalid_argument for an axis out
// of range or a list of counts of the wrong length.
PolyArray Repeat(const PolyArray &array, const RepeatCounts &counts, std::int64_t axis);

// All elements added in row-major order; the zero polynomial when empty.
Poly SumPolyArray(const PolyArray &array);
// Sums along one axis, or along several (normalised and sorted in place).
// std::out_of_range for an axis out of range, std::invalid_argument for an
// axis named twice. A 0-d array summed over axis 0 or -1 is copied.
PolyArray SumPolyArray(const PolyArray &array, int axis);
PolyArray SumPolyArray(const PolyArray &array, std::vector<int> &axes);

namespace detail {
// Fills `result` (contiguous, of the kept shape, zero polynomials) with the
// sums over `axes` (ascending, distinct). Each result element is built by
// one thread, adding its addends in row-major order, so the result does not
// depend on the thread count.
bool AxisSumStrided(const PolyArray &input, PolyArray &result, const std::vector<int> &axes);
}  // namespace detail

// The indices to take: one position, or a list of positions in order.
using TakeIndices = std::variant<std::int64_t, std::vector<std::int64_t>>;

// Copies of the elements at the given positions along `axis`, or of the
// flattened array when there is none. A single position on a 1-d array, or
// on the flattened array, gives a Poly. std::out_of_range for a position out
// of range; the axis must already be valid (see CheckTakeAxis).
std::variant<PolyArray, Poly> Take(const PolyArray &array, const TakeIndices &indices,
                                   std::optional<std::int64_t> axis);
// std::invalid_argument "axis {} is out of bounds for array of dimension {}".
void CheckTakeAxis(const PolyArray &array, std::int64_t axis);

}  // namespace libzel
