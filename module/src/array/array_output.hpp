// Conversions of an array into plain Python data.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "libzel/array/poly_array.hpp"

namespace vantrel::detail {

using libzel::PolyArray;

// Nested lists of new Poly objects in row-major order; the element itself
// for a 0-d array, [] for any array without elements.
nanobind::object ToList(const PolyArray &array);

// The number values of constant elements; RuntimeError "bad cast" for an
// element with a variable.
nanobind::ndarray<nanobind::numpy, double> ToNumpy(const PolyArray &array);

}  // namespace vantrel::detail
