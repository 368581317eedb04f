// The module functions sum, einsum, matmul and dot: the bodies behind their
// overloads. register_array_functions binds them in overload order.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "libzel/array/poly_array.hpp"
#include "libzel/numeric/einsum.hpp"
#include "libzel/poly/poly.hpp"
#include "operators/operand.hpp"

namespace vantrel {

// Any object whose type has an iteration slot or that supports the sequence
// protocol; nothing is iterated at dispatch.
struct IterableArgument {
    nanobind::handle object;
};

namespace detail {

using libzel::Poly;
using libzel::PolyArray;

// sum over a list or an iterator of polynomials, numbers, constraints and
// constraint lists: a Poly, ConstraintList, Model or the plain Python sum.
nanobind::object SumSequence(nanobind::handle sequence);
// Python's built-in sum(iterable, start=start); declines PolyArrays, whose
// second argument is an axis.
nanobind::object SumBuiltin(IterableArgument iterable, nanobind::handle start);

// The deprecated range forms: func over start, start + step, ... (count values).
Poly SumRange(std::int64_t start, std::int64_t step, std::int64_t count, const nanobind::callable &func);
// func over the items, in order, added one by one.
Poly SumMapped(nanobind::handle iterator, const nanobind::callable &func);

void WarnDeprecatedSum(const char *form);

nanobind::object EinSum(const char *subscripts, const nanobind::args &operands);

// matmul and dot (and PolyArray's @): a PolyArray with a PolyArray or a
// NumPy array of any element type, or a NumPy array with a PolyArray.
using ProductOperand = Operand<PolyArrayKind, NdArrayKind>;
using ProductArray = AnyNdArray;
nanobind::object MatMulWithPolyLeft(const PolyArray &a, const ProductOperand &b);
nanobind::object MatMulWithPolyRight(const ProductOperand &a, const PolyArray &b);
nanobind::object DotWithPolyLeft(const PolyArray &a, const ProductOperand &b);
nanobind::object DotWithPolyRight(const ProductOperand &a, const PolyArray &b);

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::IterableArgument> {
    NB_TYPE_CASTER(vantrel::IterableArgument, const_name("collections.abc.Iterable"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        value.object = src;
        return Py_TYPE(src.ptr())->tp_iter != nullptr || PySequence_Check(src.ptr());
    }
};

}  // namespace nanobind::detail
