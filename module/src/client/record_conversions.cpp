#include "client/record_conversions.hpp"

#include <datetime.h>

#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// The datetime C interface, loaded once for the process under the
// interpreter lock.
bool LoadDatetimeApi() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

}  // namespace

std::optional<double> TimedeltaMilliseconds(PyObject *object) {
    if (!LoadDatetimeApi()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyDelta_Check(object)) return std::nullopt;
    // 128 bits: the microseconds of the longest timedeltas (999999999 days)
    // overflow 64 bits and would turn negative.
    const __int128 micros =
        (static_cast<__int128>(PyDateTime_DELTA_GET_DAYS(object)) * 86400 + PyDateTime_DELTA_GET_SECONDS(object)) *
            1000000 +
        PyDateTime_DELTA_GET_MICROSECONDS(object);
    return static_cast<double>(micros) / 1000.0;
}

nb::object DurationToPython(const libzel::OptionalMilliseconds &value) {
    if (!value) return nb::none();
    return ToTimedelta(*value);
}

nb::object CastToDatetime(nb::handle object) {
    if (!LoadDatetimeApi()) throw nb::python_error();
    if (!PyDateTime_Check(object.ptr())) {
        if (PyErr_Occurred()) throw nb::python_error();
        throw nb::cast_error();
    }
    return nb::borrow(object);
}

}  // namespace vantrel::detail
