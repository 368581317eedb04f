// A new shape over the same elements when the strides allow it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel {

// The shape must hold the array's element count (std::invalid_argument
// otherwise). The result is a view sharing the array's ownership when the
// axes longer than 1 are laid out row-major with one innermost stride;
// otherwise a row-major copy (logging a warning), or with `allow_copy`
// false std::runtime_error "Incompatible shape for in-place modification.".
PolyArray ReshapeView(const PolyArray &array, std::span<const std::size_t> shape);
PolyArray ReshapeView(const PolyArray &array, const std::vector<int> &shape, bool allow_copy);

}  // namespace libzel
