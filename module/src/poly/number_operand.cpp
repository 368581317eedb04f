#include <Python.h>

#include "vantrel/poly_operand.hpp"

namespace vantrel {
namespace {

// numpy.generic once NumPy has been imported by someone else; never imports
// it. Found once, kept for the process.
PyObject *NumpyGenericType() noexcept {
    static PyObject *generic = nullptr;
    if (generic) return generic;
    static PyObject *name = PyUnicode_InternFromString("numpy");
    if (!name) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject *numpy = PyImport_GetModule(name);
    if (!numpy) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject *type = PyObject_GetAttrString(numpy, "generic");
    Py_DECREF(numpy);
    if (!type) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyType_Check(type)) {
        Py_DECREF(type);
        return nullptr;
    }
    generic = type;
    return generic;
}

// float(o) through __float__ or __index__ only: unlike float() itself, it
// never parses a string.
bool AsDouble(PyObject *o, double &out) noexcept {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool LoadNumber(PyObject *o, bool convert, double &out) noexcept {
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_Check(o)) return AsDouble(o, out);  // an int past a double's range fails
    if (IsNumpyScalar(o)) return AsDouble(o, out);
    return convert && AsDouble(o, out);
}

bool IsNumpyScalar(PyObject *o) noexcept {
    PyObject *generic = NumpyGenericType();
    if (!generic) return false;
    int is_scalar = PyObject_IsInstance(o, generic);
    if (is_scalar < 0) PyErr_Clear();
    return is_scalar > 0;
}

}  // namespace vantrel
