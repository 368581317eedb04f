// len(), powers, the number and truth conversions of constants, and the text
// forms of Poly.
#include <Python.h>
#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "libzel/poly/format_poly.hpp"
#include "libzel/poly/poly_logic.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/tolerance.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;
using libzel::detail::PrintFormat;

// Relies on the cast to double throwing for a polynomial that is not constant. Whatever it throws
// is replaced by one ValueError, so int() and float() report the same message.
double ConstantValue(const Poly &p) {
    try {
        return static_cast<double>(p);
    } catch (...) {
        throw nb::value_error("only constant Poly can be converted to a number value");
    }
}

Poly CheckedPow(const Poly &p, std::int32_t exponent) { return libzel::Pow(p, CheckedExponent(exponent)); }

// Truncation is toward zero: a constant 2.7 gives 2, and -2.7 gives -2.
nb::int_ ToInt(const Poly &p) { return TruncateToInt(ConstantValue(p)); }

bool ToBool(const Poly &p) {
    if (!libzel::IsConstantZeroOrOne(p))
        throw nb::value_error("only constant Poly with 0 or 1 can be converted to a bool value");
    // The check above has let only a constant 0 or 1 through, so the cast cannot meet a variable
    // here, and nearness to 1.0 is enough to tell the two values apart.
    return libzel::IsNear(static_cast<double>(p), 1.0);
}

nb::str ToText(const Poly &p, PrintFormat form, const char *prefix = "", const char *suffix = "") {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), "{}", prefix);
    libzel::FormatPoly(fmt::appender(text), p, form);
    fmt::format_to(fmt::appender(text), "{}", suffix);
    return nb::steal<nb::str>(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

// Python's own conversion: NaN raises ValueError, an infinity OverflowError.
nb::int_ TruncateToInt(double value) {
    PyObject *truncated = PyLong_FromDouble(value);
    if (!truncated) throw nb::python_error();
    return nb::steal<nb::int_>(truncated);
}

std::uint64_t CheckedExponent(std::int32_t exponent) {
    // Tested before the cast, because -1 as an unsigned 64-bit value would become
    // 18446744073709551615. An exponent of 0 passes.
    if (exponent < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
    return static_cast<std::uint64_t>(exponent);
}

void BindPolyConversions(PolyClass &cls) {
    const PolyDocs &d = poly_docs;
    cls.def("__len__", [](const Poly &p) { return p.size(); }, doc(d.len));
    cls.def("__pow__", &CheckedPow, doc(d.pow));
    cls.def(
        "__ipow__",
        [](nb::typed<nb::object, Poly> self, std::int32_t exponent) {
            // A reference to the polynomial held by the Python object, not a copy, so the
            // assignment below changes what every holder of that object sees.
            Poly &p = nb::cast<Poly &>(self, false);
            // The power is built as a separate value first, so a negative exponent throws while p
            // still has its old terms.
            p = CheckedPow(p, exponent);
            // Handing back the same object keeps its identity through `p **= 2`.
            return self;
        },
        doc(d.ipow));
    cls.def("__int__", &ToInt, doc(d.int_));
    cls.def("__index__", &ToInt, doc(d.index));
    cls.def("__float__", &ConstantValue, doc(d.float_));
    cls.def("__bool__", &ToBool, doc(d.bool_));
    cls.def("__str__", [](const Poly &p) { return ToText(p, PrintFormat::Plain); });
    cls.def("__repr__", [](const Poly &p) { return ToText(p, PrintFormat::Repr); });
    cls.def("_repr_latex_", [](const Poly &p) { return ToText(p, PrintFormat::Latex, "$\\displaystyle ", "$"); });
}

}  // namespace vantrel::detail
