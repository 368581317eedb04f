// The parts of PolyArray's registration that live in their own files.
// register_polyarray calls them in the order the members are listed on the
// class, so each binds its members in that order.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/array/poly_array.hpp"

namespace vantrel {

using libzel::PolyArray;

namespace detail {

using PolyArrayClass = nanobind::class_<PolyArray>;

// The element-wise operators (called right after __init__ and __Dim).
void bind_polyarray_elementwise(nanobind::module_ &m, PolyArrayClass &cls);
// __str__, __repr__ and _repr_latex_ (after __len__).
void bind_polyarray_printing(nanobind::module_ &m, PolyArrayClass &cls);
// T, view, transpose, swapaxes, diagonal, fill, flatten, roll, repeat,
// reshape, sum and take (after the properties size, ndim, flat and shape).
void bind_polyarray_shape_ops(nanobind::module_ &m, PolyArrayClass &cls);
// to_list, tolist, to_numpy and tonumpy (after the shape operations).
void bind_polyarray_output(nanobind::module_ &m, PolyArrayClass &cls);

}  // namespace detail
}  // namespace vantrel
