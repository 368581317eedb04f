// Nested Python sequences to arrays of polynomials, of numbers or of truth
// values, in one walk that infers the shape as it collects the elements.
//
// Every sequence at one depth must have the length that the first one at
// that depth had, and a depth holds either elements or sequences, never
// both; otherwise ValueError "The requested array has an inhomogeneous
// shape". NumPy arrays and PolyArrays of one or more dimensions are
// sequences.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/format.hpp"

namespace vantrel {

using libzel::PolyArray;

// Leaves: Poly instances (copied) and numbers, which become constants.
PolyArray ListToPolyArray(const nanobind::list &list);

// Numbers kept in storage of their own, read through `view`.
template <typename T>
struct ListNumbers {
    std::shared_ptr<const void> storage;
    libzel::NumArray<T> view;
};

// Leaves: what float() reads (numbers, constant polynomials); TypeError
// "cannot cast an element of sequence from {} to double " otherwise.
ListNumbers<double> ListToNumbers(const nanobind::list &list);
// Leaves: True and False only; TypeError "... to bool " otherwise.
ListNumbers<libzel::Bool8> ListToBools(const nanobind::list &list);

}  // namespace vantrel

// "{}" writes str() of a Python object, "{:r}" its repr().
template <>
struct fmt::formatter<nanobind::handle> : libzel::detail::PrintFormatSpec<false> {

    fmt::format_context::iterator format(nanobind::handle h, fmt::format_context &ctx) const;
};
