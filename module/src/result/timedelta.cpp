#include "result/timedelta.hpp"

#include <Python.h>
#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace nb = nanobind;

namespace vantrel::detail {

double TimedeltaMicroseconds(PyObject *delta) {
    const __int128 seconds = static_cast<__int128>(PyDateTime_DELTA_GET_DAYS(delta)) * 86400 +
                             PyDateTime_DELTA_GET_SECONDS(delta);
    return static_cast<double>(seconds * 1000000 + PyDateTime_DELTA_GET_MICROSECONDS(delta));
}

namespace {

// `t` counts in units of which `per_second` make a second. The days are
// range-checked before any integer is made of them.
nb::object SplitToTimedelta(double t, double per_second) {
    // Imported on first need and kept for the process; the interpreter lock
    // serialises the first callers.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw nb::python_error();
    }
    const double day = 86400.0 * per_second;
    double days = std::trunc(t / day);
    if (!std::isfinite(t) || std::fabs(days) > 999999999.0) {
        throw std::overflow_error("time is out of the range of datetime.timedelta");
    }
    double rest = t - days * day;
    double seconds = std::trunc(rest / per_second);
    double microseconds = std::trunc((rest - seconds * per_second) * (1000000.0 / per_second));
    PyObject *delta =
        PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(microseconds));
    if (!delta) throw nb::python_error();
    return nb::steal(delta);
}

}  // namespace

nb::object ToTimedelta(libzel::Milliseconds time) { return SplitToTimedelta(time.count(), 1000.0); }

nb::object ToTimedelta(std::chrono::duration<double> time) { return SplitToTimedelta(time.count(), 1.0); }

}  // namespace vantrel::detail
