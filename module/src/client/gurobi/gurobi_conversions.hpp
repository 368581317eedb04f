// The Python form of the Gurobi client's duration parameters: seconds as
// Gurobi takes them, given as a float or int, or as a datetime.timedelta.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <optional>

#include "client/record_conversions.hpp"

namespace vantrel {

// A duration parameter as Python gives it: None, seconds as anything that
// float() takes, or a datetime.timedelta.
struct SecondsArg {
    std::optional<double> seconds;
};

}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::SecondsArg> {
    NB_TYPE_CASTER(vantrel::SecondsArg, const_name("float | datetime.timedelta"))

    // Not noexcept: the first import of datetime runs Python code.
    bool from_python(handle src, uint8_t flags, cleanup_list *) {
        if (PyFloat_CheckExact(src.ptr())) {
            value.seconds = PyFloat_AS_DOUBLE(src.ptr());
            return true;
        }
        if (src.is_none()) {
            value.seconds.reset();
            return true;
        }
        // The whole microseconds, rounded once to double and then divided.
        if (auto micros = vantrel::detail::TimedeltaMicrosecondCount(src.ptr())) {
            value.seconds = *micros / 1000000.0;
            return true;
        }
        if (!(flags & static_cast<uint8_t>(cast_flags::convert))) return false;
        // Whatever float() takes: an int, a NumPy number, a float subclass.
        const double seconds = PyFloat_AsDouble(src.ptr());
        if (seconds == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.seconds = seconds;
        return true;
    }
    static handle from_cpp(const vantrel::SecondsArg &, rv_policy, cleanup_list *) noexcept { return none().release(); }
};

}  // namespace nanobind::detail

