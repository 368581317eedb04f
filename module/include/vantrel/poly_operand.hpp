// The right operands of Poly's operators: a polynomial borrowed in place, a
// number, or a bool.
//
// A number is a float, an int (True and False included) or a NumPy scalar;
// in nanobind's converting pass also any object with __float__ or __index__.
// Strings are never numbers. Only the objects True and False are bools. Poly
// has no implicit conversions, so a Variable is never a polynomial operand.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include "libzel/poly/poly.hpp"

namespace vantrel {

struct PolyOrNumber {
    const libzel::Poly *poly = nullptr;  // null when the operand is the number
    double number = 0.0;
};

struct PolyOrBool {
    const libzel::Poly *poly = nullptr;  // null when the operand is the bool
    bool value = false;
};

struct Number {
    double value = 0.0;
};

// Reads `o` as a number by the rules above; leaves no Python error set.
bool LoadNumber(PyObject *o, bool convert, double &out) noexcept;

// An instance of numpy.generic, once NumPy has been imported by someone; never imports it.
bool IsNumpyScalar(PyObject *o) noexcept;

}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::Number> {
    NB_TYPE_CASTER(vantrel::Number, const_name("float"))

    bool from_python(handle src, uint32_t flags, cleanup_list *) noexcept {
        return vantrel::LoadNumber(src.ptr(), flags & (uint32_t)cast_flags::convert, value.value);
    }
};

// Loads a Poly instance (of the class or a subclass) without conversions.
inline const libzel::Poly *LoadPolyOperand(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
    make_caster<libzel::Poly> poly;
    if (!poly.from_python(src, flags & ~(uint32_t)cast_flags::convert, cleanup)) return nullptr;
    return poly.operator libzel::Poly *();
}

template <>
struct type_caster<vantrel::PolyOrNumber> {
    NB_TYPE_CASTER(vantrel::PolyOrNumber, make_caster<libzel::Poly>::Name + const_name(" | float"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        value.poly = LoadPolyOperand(src, flags, cleanup);
        return value.poly || vantrel::LoadNumber(src.ptr(), flags & (uint32_t)cast_flags::convert, value.number);
    }
};

template <>
struct type_caster<vantrel::PolyOrBool> {
    NB_TYPE_CASTER(vantrel::PolyOrBool, make_caster<libzel::Poly>::Name + const_name(" | bool"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        value.poly = LoadPolyOperand(src, flags, cleanup);
        if (value.poly) return true;
        value.value = src.ptr() == Py_True;
        return src.ptr() == Py_True || src.ptr() == Py_False;
    }
};

}  // namespace nanobind::detail
