// Python forms of client settings and records shared by the client classes:
// durations in milliseconds (a float or a datetime.timedelta in, a timedelta
// out), 8-bit value vectors as read-only NumPy views, and datetime checks.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <optional>
#include <vector>

#include "libzel/client/connection_settings.hpp"

namespace vantrel {

// A duration setting as given: None, a float or a datetime.timedelta (exactly
// those without conversion), or with conversion anything Python turns into a
// float through __float__ or __index__ (never a str).
// A float counts in `Unit` (milliseconds for the *_ms settings, seconds
// for durations in seconds).
template <typename Unit>
struct DurationArgIn {
    std::optional<Unit> value;
};
using DurationArg = DurationArgIn<libzel::Milliseconds>;

// A whole-millisecond duration setting as given: None; an int within 32
// bits, or a datetime.timedelta (its microseconds / 1000, truncated), exactly
// those without conversion; with conversion also anything with __index__
// (within 32 bits) and a float of seconds (times 1000, truncated). A float
// that gives no int64 count is kept as its fault, which the setter reports
// in the setting's own terms.
struct WholeDurationArg {
    enum class Fault : std::uint8_t { None, NotFinite, TooLarge, Negative };
    libzel::OptionalWholeMilliseconds value;
    Fault fault = Fault::None;
};

namespace detail {

// The value of `arg`; a fault throws std::invalid_argument naming `name`.
libzel::OptionalWholeMilliseconds WholeDurationValue(const WholeDurationArg &arg, std::string_view name);

// The timedelta of a whole count of milliseconds; days beyond
// datetime.timedelta raise OverflowError.
nanobind::object WholeDurationToPython(std::chrono::milliseconds value);
nanobind::object WholeDurationToPython(const libzel::OptionalWholeMilliseconds &value);

// The whole milliseconds of a datetime.timedelta, truncated toward zero;
// nothing when `object` is no timedelta.
std::optional<std::int64_t> TimedeltaWholeMilliseconds(PyObject *object);

// Milliseconds of a datetime.timedelta, computed in whole microseconds;
// nothing when `object` is no timedelta.
std::optional<double> TimedeltaMilliseconds(PyObject *object);
// The same in whole microseconds, rounded once to double.
std::optional<double> TimedeltaMicrosecondCount(PyObject *object);

// None, or the timedelta of the duration.
nanobind::object DurationToPython(const libzel::OptionalMilliseconds &value);
nanobind::object SecondsToPython(const std::optional<std::chrono::duration<double>> &value);

// A writable 1-D view of `values` that keeps `owner` alive: writes change
// the record's values.
template <typename T>
nanobind::ndarray<nanobind::numpy, T, nanobind::ndim<1>> VectorToWritableNdarray(std::vector<T> &values,
                                                                               nanobind::handle owner) {
    const std::size_t shape[1] = {values.size()};
    return nanobind::ndarray<nanobind::numpy, T, nanobind::ndim<1>>(values.data(), 1, shape, owner);
}

// A read-only 1-D view of `values` that keeps `owner` alive; no copy.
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

template <typename Unit>
struct type_caster<vantrel::DurationArgIn<Unit>> {
    using Arg = vantrel::DurationArgIn<Unit>;
    NB_TYPE_CASTER(Arg, const_name("float | datetime.timedelta"))

    // Not noexcept, as the whole-duration caster below: __float__, __index__
    // and the first import of datetime run Python code.
    bool from_python(handle src, uint8_t flags, cleanup_list *) {
        PyObject *object = src.ptr();
        if (object == Py_None) {
            value.value.reset();
            return true;
        }
        if (PyFloat_CheckExact(object)) {
            value.value = Unit(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (auto micros = vantrel::detail::TimedeltaMicrosecondCount(object)) {
            // One division into the unit: no double rounding.
            value.value = Unit(*micros / (1e6 * Unit::period::num / Unit::period::den));
            return true;
        }
        if (!(flags & static_cast<uint8_t>(cast_flags::convert)) || PyUnicode_Check(object) || PyBytes_Check(object))
            return false;
        const double number = PyFloat_AsDouble(object);
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.value = Unit(number);
        return true;
    }

    static handle from_cpp(const Arg &arg, rv_policy, cleanup_list *) noexcept {
        try {
            return vantrel::detail::DurationToPython(arg.value).release();
        } catch (...) {
            return handle();
        }
    }
};

template <>
struct type_caster<vantrel::WholeDurationArg> {
    NB_TYPE_CASTER(vantrel::WholeDurationArg, const_name("int | datetime.timedelta"))

    bool from_python(handle src, uint8_t flags, cleanup_list *) {
        using Fault = vantrel::WholeDurationArg::Fault;
        PyObject *object = src.ptr();
        value = {};
        if (object == Py_None) return true;
        const bool convert = flags & static_cast<uint8_t>(cast_flags::convert);
        if (PyLong_CheckExact(object) || (convert && !PyFloat_Check(object) && PyIndex_Check(object))) {
            int overflow = 0;
            PyObject *index = PyNumber_Index(object);
            if (index == nullptr) {
                PyErr_Clear();
                return false;
            }
            const long long count = PyLong_AsLongLongAndOverflow(index, &overflow);
            Py_DECREF(index);
            if (overflow != 0 || count < INT32_MIN || count > INT32_MAX) return false;
            value.value = std::chrono::milliseconds(count);
            return true;
        }
        if (auto ms = vantrel::detail::TimedeltaWholeMilliseconds(object)) {
            value.value = std::chrono::milliseconds(*ms);
            return true;
        }
        if (!convert || !PyFloat_Check(object)) return false;
        const double ms = std::trunc(PyFloat_AS_DOUBLE(object) * 1000.0);
        if (std::isnan(ms)) {
            value.fault = Fault::NotFinite;
        } else if (ms >= 9223372036854775808.0) {
            value.fault = Fault::TooLarge;
        } else if (ms < -9223372036854775808.0) {
            value.fault = Fault::Negative;
        } else {
            value.value = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
        }
        return true;
    }

    static handle from_cpp(const vantrel::WholeDurationArg &arg, rv_policy, cleanup_list *) noexcept {
        try {
            return vantrel::detail::WholeDurationToPython(arg.value).release();
        } catch (...) {
            return handle();
        }
    }
};

}  // namespace nanobind::detail
