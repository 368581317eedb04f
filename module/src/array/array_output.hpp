// Conversions of an array into plain Python data.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/array/numeric_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "operators/numeric_export.hpp"

namespace vantrel::detail {

using libzel::PolyArray;

// Nested lists of new Poly objects in row-major order; the element itself
// for a 0-d array, [] for any array without elements.
nanobind::object ToList(const PolyArray &array);

// The number values of constant elements; RuntimeError "bad cast" for an
// element with a variable.
libzel::NumericArray<double> ToNumpy(const PolyArray &array);

}  // namespace vantrel::detail
