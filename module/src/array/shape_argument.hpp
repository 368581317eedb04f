// Python shape arguments: an int or a tuple of ints, checked against an
// array's element count with one unknown (negative) entry allowed.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <variant>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace vantrel {

using libzel::PolyArray;

namespace detail {

// The items of a tuple as 32-bit ints (int, bool, __index__); empty when
// one does not convert.
std::optional<std::vector<int>> ConvertIntTuple(const nanobind::tuple &items);

using ShapeArgument = std::variant<int, nanobind::tuple>;

// The requested shape with the unknown entry filled in. TypeError "shape
// must be int or tuple of ints", ValueError "can only specify one unknown
// dimension" or "cannot reshape array of size {} into shape ({})".
std::vector<int> CompleteShape(const PolyArray &array, const ShapeArgument &shape);

}  // namespace detail
}  // namespace vantrel
