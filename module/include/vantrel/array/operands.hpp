// The Python operands of the array operators.
//
// ScalarOperand is a Poly (borrowed where it lives, never copied), a float
// or a 32-bit int. nanobind's first pass takes only a Poly, an exact float
// or an exact int in range; its converting pass also takes what float()
// reads through __float__ or __index__ (True, big ints, NumPy scalars) and
// last any object whose __index__ fits 32 bits.
//
// ListOrNdArray is a list (or subclass), else whatever nanobind imports as
// an n-dimensional array; AnyNdArray the array alone. BoolNdArray takes Boolean arrays only, never
// converted from another element type. Arrays are imported read-only, and
// NumPy scalars are numbers, never arrays.
#pragma once

#include <nanobind/nanobind.h>

#include <variant>

#include "libzel/poly/poly.hpp"
#include "vantrel/array/num_array.hpp"
#include "vantrel/poly_operand.hpp"

namespace vantrel {

using ScalarOperand = std::variant<const libzel::Poly *, double, int>;
using ListOrNdArray = std::variant<nanobind::list, NdArrayOperand>;

// An array operand alone (no list), of any element type.
struct AnyNdArray {
    NdArrayOperand array;
};

struct BoolNdArray {
    nanobind::ndarray<nanobind::ro, bool> array;
};

// The number rules of ScalarOperand; never leaves a Python error set.
bool LoadScalarNumber(PyObject *src, bool convert, ScalarOperand &value) noexcept;

}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::ScalarOperand> {
    NB_TYPE_CASTER(vantrel::ScalarOperand, make_caster<libzel::Poly>::Name + const_name(" | float | int"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        make_caster<libzel::Poly> poly;
        if (poly.from_python(src, flags & ~(uint32_t)cast_flags::convert, cleanup)) {
            value = poly.operator libzel::Poly *();
            return true;
        }
        return vantrel::LoadScalarNumber(src.ptr(), flags & (uint32_t)cast_flags::convert, value);
    }
};

template <>
struct type_caster<vantrel::ListOrNdArray> {
    NB_TYPE_CASTER(vantrel::ListOrNdArray, const_name("list | ndarray"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (PyList_Check(src.ptr())) {
            value = borrow<list>(src);
            return true;
        }
        if (src.is_none() || vantrel::IsNumpyScalar(src.ptr())) return false;
        make_caster<NdArrayOperand> array;
        if (!array.from_python(src, flags, cleanup)) return false;
        value = std::move(array.value);
        return true;
    }
};

template <>
struct type_caster<vantrel::AnyNdArray> {
    NB_TYPE_CASTER(vantrel::AnyNdArray, const_name("ndarray"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (src.is_none() || vantrel::IsNumpyScalar(src.ptr())) return false;
        make_caster<NdArrayOperand> array;
        if (!array.from_python(src, flags, cleanup)) return false;
        value.array = std::move(array.value);
        return true;
    }
};

template <>
struct type_caster<vantrel::BoolNdArray> {
    NB_TYPE_CASTER(vantrel::BoolNdArray, const_name("ndarray[dtype=bool]"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (src.is_none() || vantrel::IsNumpyScalar(src.ptr())) return false;
        make_caster<nanobind::ndarray<nanobind::ro, bool>> array;
        if (!array.from_python(src, flags & ~(uint32_t)cast_flags::convert, cleanup)) return false;
        value.array = std::move(array.value);
        return true;
    }
};

}  // namespace nanobind::detail
