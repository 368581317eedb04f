// Evaluation and substitution of every element of an array, in row-major
// order of its index space whatever its strides; results are new row-major
// arrays and the argument is never changed.
#pragma once

#include <memory>
#include <optional>

#include "libzel/array/numeric_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/poly/id_map.hpp"
#include "libzel/poly/substitute.hpp"

namespace libzel {

class Values;

// Each element's value; the allocator mismatch for an element of another
// allocator than `values` (both set), checked just before that element.
NumericArray<double> EvaluatePolyArray(const PolyArray &array, const Values &values,
                                       std::optional<double> default_value);
// Each element with the variables that have a value replaced by it.
PolyArray PartialEvaluatePolyArray(const PolyArray &array, const Values &values);

// Each element with numbers, or polynomials, put in for variables of
// `allocator` (the mapping's keys; may be empty).
PolyArray SubstitutePolyArray(const PolyArray &array, const ValueTable &table,
                              const std::shared_ptr<VariableAllocator> &allocator);
PolyArray SubstitutePolyArray(const PolyArray &array, const PolyTable &table,
                              const std::shared_ptr<VariableAllocator> &allocator);

}  // namespace libzel
