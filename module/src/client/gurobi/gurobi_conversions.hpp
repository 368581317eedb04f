// The Python form of the Gurobi client's duration parameters: seconds as
// Gurobi takes them, given as a float or int, or as a datetime.timedelta.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>

#include "client/record_conversions.hpp"

namespace vantrel {

// A duration parameter as Python gives it: None, a float or int of seconds,
// or a datetime.timedelta.
struct SecondsArg {
    std::optional<double> seconds;
};

}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::SecondsArg> {
    NB_TYPE_CASTER(vantrel::SecondsArg, const_name("float | datetime.timedelta"))

    // Not noexcept: the first import of datetime runs Python code.
    bool from_python(handle src, uint8_t, cleanup_list *) {
        if (src.is_none()) {
            value.seconds.reset();
            return true;
        }
        if (PyFloat_CheckExact(src.ptr())) {
            value.seconds = PyFloat_AS_DOUBLE(src.ptr());
            return true;
        }
        if (PyLong_CheckExact(src.ptr())) {
            const double seconds = PyLong_AsDouble(src.ptr());
            if (seconds == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            value.seconds = seconds;
            return true;
        }
        if (auto ms = vantrel::detail::TimedeltaMilliseconds(src.ptr())) {
            value.seconds = *ms / 1000.0;
            return true;
        }
        return false;
    }
    static handle from_cpp(const vantrel::SecondsArg &, rv_policy, cleanup_list *) noexcept { return none().release(); }
};

}  // namespace nanobind::detail

