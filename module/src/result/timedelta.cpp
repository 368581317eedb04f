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

nb::object ToTimedelta(libzel::Milliseconds time) {
    // Imported on first need and kept for the process; the interpreter lock
    // serialises the first callers.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw nb::python_error();
    }
    constexpr double kDay = 86400000.0;
    double t = time.count();
    double days = std::trunc(t / kDay);
    if (!std::isfinite(t) || std::fabs(days) > 999999999.0) {
        throw std::overflow_error("time is out of the range of datetime.timedelta");
    }
    double rest = t - days * kDay;
    double seconds = std::trunc(rest / 1000.0);
    double microseconds = std::trunc((rest - seconds * 1000.0) * 1000.0);
    PyObject *delta =
        PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(seconds), static_cast<int>(microseconds));
    if (!delta) throw nb::python_error();
    return nb::steal(delta);
}

}  // namespace vantrel::detail
