/*
 * Converts a Python number to a C++ double or int, trying exact floats and ints first and the
 * conversion protocols only if convert is set. Failed conversions clear the Python error, so a
 * false result leaves no exception pending.
 */
#include "vantrel/array/operands.hpp"

#include "vantrel/poly_operand.hpp"

#include <Python.h>

#include <climits>

namespace vantrel {

bool LoadScalarNumber(PyObject *src, bool convert, ScalarOperand &value) noexcept {
    if (PyFloat_CheckExact(src)) {
        value = PyFloat_AS_DOUBLE(src);
        return true;
    }
    if (PyLong_CheckExact(src)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(src, &overflow);
        // An int outside the C int range falls through: with convert, 2**31 is stored as the
        // double 2147483648.0, otherwise it is refused.
        if (overflow == 0 && v >= INT_MIN && v <= INT_MAX) {
            value = static_cast<int>(v);
            return true;
        }
        if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    }
    if (!convert) return false;

    // float() through __float__ or __index__; a genuine -1.0 is accepted.
    double d = PyFloat_AsDouble(src);
    if (!(d == -1.0 && PyErr_Occurred())) {
        value = d;
        return true;
    }
    PyErr_Clear();

    PyObject *index = PyNumber_Index(src);
    if (!index) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow != 0 || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace vantrel
