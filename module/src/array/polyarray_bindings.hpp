// The parts of PolyArray's registration. register_polyarray calls them in
// the order the members are listed on the class, so each binds its members
// in that order.
#pragma once

#include <nanobind/nanobind.h>

#include <variant>

#include "libzel/array/poly_array.hpp"

namespace vantrel {

using libzel::PolyArray;

namespace detail {

using PolyArrayClass = nanobind::class_<PolyArray>;

// +, -, * and / with their reflected and in-place forms (right after
// __init__ and __Dim).
void BindPolyArrayArithmetic(PolyArrayClass &cls);
// __matmul__ and __rmatmul__ (after the arithmetic operators).
void BindPolyArrayMatrixProducts(PolyArrayClass &cls);
// ==, !=, unary + and -, the logical operators, ** and **=, the number
// casts and ~ (after the matrix products).
void BindPolyArrayComparisonAndLogic(PolyArrayClass &cls);
// __getitem__ and __setitem__.
void BindPolyArrayIndexing(PolyArrayClass &cls);
// __copy__, __deepcopy__, PolyArray.Iterator, __iter__ and __len__.
void BindPolyArrayIteration(PolyArrayClass &cls);
// __str__, __repr__ and _repr_latex_.
void BindPolyArrayPrinting(PolyArrayClass &cls);
// The properties size, ndim, flat and shape.
void BindPolyArrayShape(PolyArrayClass &cls);
// T, view, transpose, swapaxes, diagonal, fill, flatten, roll, repeat,
// reshape, sum and take.
void BindPolyArrayShapeOps(PolyArrayClass &cls);
// The axis form of sum, PolyArray.sum's and the module function's: a Poly
// when the reduction leaves no axis.
using AxisArgument = std::variant<int, nanobind::tuple>;
std::variant<libzel::Poly, PolyArray> SumAlong(const PolyArray &self, const AxisArgument &axis);

// copy and ravel.
void BindPolyArrayCopies(PolyArrayClass &cls);

// nonzero, evaluate, decode and substitute (after take).
void BindPolyArrayEvaluation(PolyArrayClass &cls);
// The module function where (after newaxis).
void BindWhere(nanobind::module_ &m);

// The deep copy that unary +, copy() and copy.copy() all are.
PolyArray CopyArray(const PolyArray &self);
// to_list, tolist, to_numpy and tonumpy.
void BindPolyArrayOutput(PolyArrayClass &cls);

}  // namespace detail
}  // namespace vantrel
