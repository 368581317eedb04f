// NumPy basic indexing of a PolyArray: the index as bound, and the parsed
// form that names one element or describes a view.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "libzel/array/poly_array.hpp"
#include "libzel/array/view.hpp"

namespace vantrel {

using libzel::PolyArray;

namespace detail {

// None, a tuple, a slice, Ellipsis or an integer, tried in that order.
using IndexArgument = std::variant<nanobind::none, nanobind::tuple, nanobind::slice, nanobind::ellipsis, std::int64_t>;

// 0: one integer on a 1-d array; 1: one integer per axis; 2: a view. The
// integers are wrapped and bounds-checked.
using ParsedIndex = std::variant<std::int64_t, std::vector<int>, libzel::ViewIndex>;

// IndexError (std::out_of_range or the binding layer's) for indexes that do
// not fit the shape; a slice that Python cannot unpack raises its own error.
// The array's shape is read only after every item has been converted.
ParsedIndex ParseIndex(const libzel::PolyArray &array, const IndexArgument &index);

// The element that an element index (alternative 0 or 1) names.
libzel::Poly &ElementAt(libzel::PolyArray &array, const ParsedIndex &index);

}  // namespace detail
}  // namespace vantrel
