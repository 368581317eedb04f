// Item assignment: NumPy's a[index] = value with broadcasting.
#pragma once

#include <nanobind/nanobind.h>

#include <variant>

#include "array/index.hpp"
#include "operators/operand.hpp"

namespace vantrel::detail {

// Tried in this order; a PolyArray value shares its elements.
using ItemValue = std::variant<libzel::Poly, double, int, nanobind::list, NdArrayOperand, PolyArray>;

void SetItem(PolyArray &self, const IndexArgument &index, const ItemValue &value);

}  // namespace vantrel::detail
