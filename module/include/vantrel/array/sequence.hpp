// Nested Python sequences to arrays of polynomials or of doubles, in one
// walk that infers the shape as it collects the elements.
//
// Every sequence at one depth must have the length that the first one at
// that depth had, and a depth holds either elements or sequences, never
// both; otherwise ValueError "The requested array has an inhomogeneous
// shape". NumPy arrays and PolyArrays of one or more dimensions are
// sequences.
#pragma once

#include "libzel/format.hpp"
#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <vector>

#include "vantrel/array/polyarray.hpp"

using DoubleArray = xt::xarray_adaptor<xt::xbuffer_adaptor<double *, xt::no_ownership, std::shared_ptr<double[]>>,
                                       xt::layout_type::dynamic, std::vector<unsigned long long>>;

// One item as an element: a Poly instance (copied) or a number. Empty when
// the item is neither; never leaves a Python error set.
template <typename T>
std::optional<T> nb_cast_element(nanobind::handle item);

template <typename T>
struct XtArrayOf;
template <>
struct XtArrayOf<libzel::Poly> {
    using type = PolyArray;
};
template <>
struct XtArrayOf<double> {
    using type = DoubleArray;
};

template <typename T, typename List>
typename XtArrayOf<T>::type nb_range_to_xtarray(const List &list);

template <>
PolyArray nb_range_to_xtarray<libzel::Poly, nanobind::list>(const nanobind::list &list);
template <>
DoubleArray nb_range_to_xtarray<double, nanobind::list>(const nanobind::list &list);

// "{}" writes str() of a Python object, "{:r}" its repr().
template <>
struct fmt::formatter<nanobind::handle> : libzel::detail::PrintFormatSpec<false> {

    fmt::format_context::iterator format(nanobind::handle h, fmt::format_context &ctx) const;
};
