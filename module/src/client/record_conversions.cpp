/*
 * Converts between datetime.timedelta and C++ durations. On the way in, the days, seconds and
 * microseconds of a timedelta are reduced to one count; on the way out, a whole millisecond count
 * is split into those fields again, and an empty optional becomes None. Each function that uses
 * the datetime macros calls LoadDatetimeApi first, since they read a pointer that is null until
 * then.
 */
#include "client/record_conversions.hpp"

#include <datetime.h>

#include <stdexcept>

#include "libzel/format.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// The datetime C interface, loaded once for the process under the
// interpreter lock.
bool LoadDatetimeApi() {
    // A failed import leaves the pointer null and a Python error set. The caller must then either
    // clear that error or throw it as python_error; the next call tries the import again.
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

}  // namespace

std::optional<double> TimedeltaMilliseconds(PyObject *object) {
    if (auto micros = TimedeltaMicrosecondCount(object)) return *micros / 1000.0;
    return std::nullopt;
}

std::optional<double> TimedeltaMicrosecondCount(PyObject *object) {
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
    // Python stores a negative timedelta with only its days below zero: minus one microsecond is
    // -1 day, 86399 s and 999999 us, and the sum above brings that back to -1.
    return static_cast<double>(micros);
}

std::optional<std::int64_t> TimedeltaWholeMilliseconds(PyObject *object) {
    if (!LoadDatetimeApi()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyDelta_Check(object)) return std::nullopt;
    // Whole milliseconds of any timedelta fit 64 bits; its microseconds may not.
    const std::int64_t whole_seconds =
        static_cast<std::int64_t>(PyDateTime_DELTA_GET_DAYS(object)) * 86400 + PyDateTime_DELTA_GET_SECONDS(object);
    const std::int64_t micros = PyDateTime_DELTA_GET_MICROSECONDS(object);
    // Truncated toward zero as a whole: only a negative total with a
    // fraction of a millisecond needs the step back.
    std::int64_t ms = whole_seconds * 1000 + micros / 1000;
    // For -1.5 ms the fields give whole_seconds = -1 and micros = 998500, so ms is -1000 + 998 =
    // -2; the step makes it -1.
    if (whole_seconds < 0 && micros % 1000 != 0) ms += 1;
    return ms;
}

libzel::OptionalWholeMilliseconds WholeDurationValue(const WholeDurationArg &arg, std::string_view name) {
    using Fault = WholeDurationArg::Fault;
    switch (arg.fault) {
        case Fault::NotFinite: throw std::invalid_argument(libzel::Format("{} must be finite", name));
        case Fault::TooLarge: throw std::invalid_argument(libzel::Format("{} is too large", name));
        case Fault::Negative: throw std::invalid_argument(libzel::Format("{} must be >= 0", name));
        case Fault::None: break;
    }
    return arg.value;
}

nb::object WholeDurationToPython(std::chrono::milliseconds value) {
    if (!LoadDatetimeApi()) throw nb::python_error();
    constexpr std::int64_t kDay = 86400000;
    const std::int64_t ms = value.count();
    const std::int64_t days = ms / kDay;
    if (days > 999999999 || days < -999999999)
        throw std::overflow_error("time is out of the range of datetime.timedelta");
    // Division truncates toward zero, so rest has the sign of ms: -1500 gives 0 days, -1 s and
    // -500000 us, which PyDelta_FromDSU normalizes.
    const std::int64_t rest = ms - days * kDay;
    PyObject *delta = PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(rest / 1000),
                                      static_cast<int>(rest % 1000 * 1000));
    // A negative rest at -999999999 days passes the range check but normalizes to one day less,
    // which Python refuses with its own OverflowError.
    if (!delta) throw nb::python_error();
    return nb::steal(delta);
}

nb::object WholeDurationToPython(const libzel::OptionalWholeMilliseconds &value) {
    if (!value) return nb::none();
    return WholeDurationToPython(*value);
}

nb::object DurationToPython(const libzel::OptionalMilliseconds &value) {
    if (!value) return nb::none();
    return ToTimedelta(*value);
}

nb::object SecondsToPython(const std::optional<std::chrono::duration<double>> &value) {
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
