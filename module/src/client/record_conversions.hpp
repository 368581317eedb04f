// Python forms of client settings and records shared by the client classes:
// durations in milliseconds (a float or a datetime.timedelta in, a timedelta
// out), 8-bit value vectors as read-only NumPy views, and datetime checks.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "libzel/client/connection_settings.hpp"

namespace vantrel {

// A duration setting as given: None, a float or a datetime.timedelta (exactly
// those without conversion), or with conversion anything Python turns into a
// float through __float__ or __index__ (never a str).
struct DurationArg {
    libzel::OptionalMilliseconds value;
};

namespace detail {

// Milliseconds of a datetime.timedelta, computed in whole microseconds;
// nothing when `object` is no timedelta.
std::optional<double> TimedeltaMilliseconds(PyObject *object);

// None, or the timedelta of the duration.
nanobind::object DurationToPython(const libzel::OptionalMilliseconds &value);

// A read-only 1-D int8 view of `values` that keeps `owner` alive.
template <typename T>
nanobind::ndarray<nanobind::numpy, const T, nanobind::ndim<1>> VectorToNdarray(const std::vector<T> &values,
                                                                               nanobind::handle owner) {
    const std::size_t shape[1] = {values.size()};
    return nanobind::ndarray<nanobind::numpy, const T, nanobind::ndim<1>>(values.data(), 1, shape, owner);
}

// `object` if it is a datetime.datetime (or a subclass); a cast failure
// otherwise.
nanobind::object CastToDatetime(nanobind::handle object);

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::DurationArg> {
    NB_TYPE_CASTER(vantrel::DurationArg, const_name("float | datetime.timedelta"))

    bool from_python(handle src, uint8_t flags, cleanup_list *) noexcept {
        PyObject *object = src.ptr();
        if (object == Py_None) {
            value.value.reset();
            return true;
        }
        if (PyFloat_CheckExact(object)) {
            value.value = libzel::Milliseconds(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (auto ms = vantrel::detail::TimedeltaMilliseconds(object)) {
            value.value = libzel::Milliseconds(*ms);
            return true;
        }
        if (!(flags & static_cast<uint8_t>(cast_flags::convert)) || PyUnicode_Check(object) || PyBytes_Check(object))
            return false;
        const double number = PyFloat_AsDouble(object);
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.value = libzel::Milliseconds(number);
        return true;
    }

    static handle from_cpp(const vantrel::DurationArg &arg, rv_policy, cleanup_list *) noexcept {
        try {
            return vantrel::detail::DurationToPython(arg.value).release();
        } catch (...) {
            return handle();
        }
    }
};

}  // namespace nanobind::detail
