// The loading rules of the operator operands (see operand.hpp).
#include "operators/operand.hpp"

#include <Python.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "libzel/process/caught.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// An attribute of the numpy module once NumPy has been imported by someone
// else; never imports it. Found once, kept for the process.
PyObject *FindNumpyType(const char *attribute) noexcept {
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
    PyObject *type = PyObject_GetAttrString(numpy, attribute);
    Py_DECREF(numpy);
    if (!type) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyType_Check(type)) {
        Py_DECREF(type);
        return nullptr;
    }
    return type;
}

PyObject *NumpyGenericType() noexcept {
    static PyObject *generic = nullptr;
    if (!generic) generic = FindNumpyType("generic");
    return generic;
}

PyObject *NumpyArrayType() noexcept {
    static PyObject *ndarray = nullptr;
    if (!ndarray) ndarray = FindNumpyType("ndarray");
    return ndarray;
}

// float(o) through __float__ or __index__ only: unlike float() itself, it
// never parses a string.
bool AsDouble(PyObject *o, double &out) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

// An int that fits 32 bits, else nothing (and no error set).
bool AsInt32(PyObject *o, double &out) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<double>(v);
    return true;
}

bool IsPolyArray(PyObject *o) noexcept {
    nb::handle type = nb::type<libzel::PolyArray>();
    return type.is_valid() && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(type.ptr()));
}

}  // namespace

// A NumPy array whose elements are not in this machine's byte order, as a
// copy in native order; an invalid object for anything else. DLPack, and so
// nanobind's import, has no way to describe a swapped byte order.
nb::object InNativeByteOrder(nb::handle src) {
    PyObject *ndarray = NumpyArrayType();
    if (!ndarray || !PyObject_TypeCheck(src.ptr(), reinterpret_cast<PyTypeObject *>(ndarray))) return {};
    try {
        const nb::object dtype = src.attr("dtype");
        if (nb::cast<bool>(dtype.attr("isnative"))) return {};
        const nb::object native = dtype.attr("newbyteorder")("=");
        const nb::object astype = src.attr("astype");
        return astype(native);
    } catch (nb::python_error &) {
        return {};  // the error is cleared as the exception object goes
    } catch (...) {
        libzel::CaughtException();  // a thread-ending unwind goes on
        return {};
    }
}

namespace {

// Whether some byte stride of the NumPy array `src` is no multiple of its
// element size, as in a field of a structured array.
bool HasUnevenStrides(nb::handle src) {
    const auto itemsize = nb::cast<std::int64_t>(src.attr("itemsize"));
    for (nb::handle stride : nb::borrow<nb::tuple>(src.attr("strides")))
        if (itemsize <= 0 || nb::cast<std::int64_t>(stride) % itemsize != 0) return true;
    return false;
}

// The NumPy array `src`, whose byte strides are multiples of its element
// size, described as its own memory with the DLPack type code `code` and its
// element width. The array stays alive with the description.
nb::ndarray<nb::ro> DescribeByWidth(nb::handle src, nb::dlpack::dtype_code code) {
    const auto itemsize = nb::cast<std::int64_t>(src.attr("itemsize"));
    nb::tuple shape_tuple = nb::borrow<nb::tuple>(src.attr("shape"));
    nb::tuple stride_tuple = nb::borrow<nb::tuple>(src.attr("strides"));
    const std::size_t ndim = shape_tuple.size();
    std::vector<std::size_t> shape(ndim);
    std::vector<std::int64_t> strides(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        shape[d] = nb::cast<std::size_t>(shape_tuple[d]);
        strides[d] = nb::cast<std::int64_t>(stride_tuple[d]) / itemsize;
    }
    nb::tuple data = nb::borrow<nb::tuple>(src.attr("__array_interface__")["data"]);
    const auto address = nb::cast<std::uintptr_t>(data[0]);
    nb::dlpack::dtype dtype{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(8 * itemsize), 1};
    return nb::ndarray<nb::ro>(reinterpret_cast<const void *>(address), ndim, shape.data(), src, strides.data(),
                               dtype, nb::device::cpu::value);
}

// The NumPy arrays nanobind's import cannot describe, so that every road
// reads them alike: another byte order is read as a native copy; uneven
// byte strides (a structured array's field) as a contiguous copy, in the
// converting pass only, as any strided view is read in place; a floating or
// complex element type without a DLPack code (long double) is described by
// its width, so that the typed import refuses it with its width as it
// refuses float16. Anything else is not an array. Never leaves a Python
// error set.
template <typename Load>
bool LoadUndescribedArray(nb::handle src, std::uint32_t flags, Load &load, nb::ndarray<nb::ro> &out) {
    PyObject *ndarray = NumpyArrayType();
    if (!ndarray || !PyObject_TypeCheck(src.ptr(), reinterpret_cast<PyTypeObject *>(ndarray))) return false;
    try {
        nb::object array = InNativeByteOrder(src);  // held across the copy below
        if (!array.is_valid()) array = nb::borrow(src);
        if (HasUnevenStrides(array)) {
            if (!(flags & static_cast<std::uint32_t>(nb::detail::cast_flags::convert))) return false;
            const nb::object copy = array.attr("copy");
            array = copy();
        }
        if (!array.is(src) && load(array)) return true;
        const nb::str kind(array.attr("dtype").attr("kind"));
        const char letter = kind.c_str()[0];
        if (letter != 'f' && letter != 'c') return false;
        out = DescribeByWidth(array, letter == 'f' ? nb::dlpack::dtype_code::Float : nb::dlpack::dtype_code::Complex);
        return true;
    } catch (nb::python_error &) {
        return false;  // the error is cleared as the exception object goes
    } catch (...) {
        libzel::CaughtException();  // a thread-ending unwind goes on
        return false;
    }
}

}  // namespace

bool LoadNumber(PyObject *o, bool convert, double &out) {
    return !IsPolyArray(o) && LoadDivisorNumber(o, convert, out);
}

bool LoadDivisorNumber(PyObject *o, bool convert, double &out) {
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_Check(o)) return AsDouble(o, out);  // an int past a double's range fails
    if (IsNumpyScalar(o)) return AsDouble(o, out);
    return convert && AsDouble(o, out);
}

bool LoadArrayNumber(PyObject *o, bool convert, double &out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o) && AsInt32(o, out)) return true;
    if (!convert) return false;

    // float() through __float__ or __index__; a genuine -1.0 is accepted.
    if (AsDouble(o, out)) return true;

    PyObject *index = PyNumber_Index(o);
    if (!index) {
        PyErr_Clear();
        return false;
    }
    const bool fits = AsInt32(index, out);
    Py_DECREF(index);
    return fits;
}

bool IsNumpyScalar(PyObject *o) {
    PyObject *generic = NumpyGenericType();
    if (!generic) return false;
    int is_scalar = PyObject_IsInstance(o, generic);
    if (is_scalar < 0) PyErr_Clear();
    return is_scalar > 0;
}

bool IsReadOnlyForeignBuffer(nb::handle src) {
    if (!PyObject_CheckBuffer(src.ptr())) return false;
    PyObject *ndarray = NumpyArrayType();
    if (ndarray && PyObject_TypeCheck(src.ptr(), reinterpret_cast<PyTypeObject *>(ndarray))) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(src.ptr(), &view, PyBUF_WRITABLE) != 0) {
        PyErr_Clear();
        return true;
    }
    PyBuffer_Release(&view);
    return false;
}

bool LoadNdArray(nb::handle src, std::uint32_t flags, nb::detail::cleanup_list *cleanup, bool bool_only,
                 nb::ndarray<nb::ro> &out) {
    // A NumPy scalar is read as the 0-d array it stands for: a date's or a
    // time's exports a buffer that claims an axis and gives no strides.
    if (IsNumpyScalar(src.ptr())) {
        const nb::object array = nb::steal(PyObject_CallMethod(src.ptr(), "__array__", nullptr));
        if (!array.is_valid() || IsNumpyScalar(array.ptr())) {
            PyErr_Clear();
            return false;
        }
        return LoadNdArray(array, flags, cleanup, bool_only, out);
    }
    auto load = [&](nb::handle object) {
        if (bool_only) {
            nb::detail::make_caster<nb::ndarray<nb::ro, bool>> mask;
            if (!mask.from_python(object, flags & ~(std::uint32_t)nb::detail::cast_flags::convert, cleanup))
                return false;
            out = nb::ndarray<nb::ro>(mask.value);
            return true;
        }
        nb::detail::make_caster<nb::ndarray<nb::ro>> array;
        if (!array.from_python(object, flags, cleanup)) return false;
        out = std::move(array.value);
        return true;
    };
    if (load(src)) return true;
    if (bool_only) {
        nb::object native = InNativeByteOrder(src);
        return native.is_valid() && load(native);
    }
    return LoadUndescribedArray(src, flags, load, out);
}

bool LoadConvertedBoolNdArray(nb::handle src, std::uint32_t flags, nb::detail::cleanup_list *cleanup,
                              nb::ndarray<nb::ro> &out) {
    nb::detail::make_caster<nb::ndarray<nb::ro, bool>> mask;
    const bool loaded = mask.from_python(src, flags, cleanup);
    PyErr_Clear();
    if (!loaded) return false;
    out = nb::ndarray<nb::ro>(mask.value);
    return true;
}

}  // namespace vantrel::detail
