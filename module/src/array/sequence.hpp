// Nested Python sequences to arrays of polynomials, in one walk that infers
// the shape as it collects the elements.
//
// Every sequence at one depth must have the length that the first one at
// that depth had, and a depth holds either elements or sequences, never
// both; otherwise ValueError "The requested array has an inhomogeneous
// shape". NumPy arrays and PolyArrays of one or more dimensions are
// sequences.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/array/poly_array.hpp"
#include "libzel/format.hpp"

namespace vantrel {

using libzel::PolyArray;

PolyArray ListToPolyArray(const nanobind::list &list);

}  // namespace vantrel

// "{}" writes str() of a Python object, "{:r}" its repr().
template <>
struct fmt::formatter<nanobind::handle> : libzel::detail::PrintFormatSpec<false> {

    fmt::format_context::iterator format(nanobind::handle h, fmt::format_context &ctx) const;
};
