// The conversion options in Python: four enumerations and AcceptableDegrees,
// built from dictionaries keyed by variable type.
#include <Python.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "libzel/format.hpp"
#include "libzel/model/conversion_options.hpp"
#include "model/model_bindings.hpp"
#include "model/model_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::AcceptableDegrees;
using libzel::Degree;
using libzel::VariableType;

// An integer degree beyond 32 bits cannot be read at all.
class BadCast : public std::bad_cast {
  public:
    const char *what() const noexcept override { return "bad cast"; }
};

// Both printed forms go through the library's formatter of the value, so a
// second name of a value prints as the first.
template <typename E>
void BindPrintedForms(nb::enum_<E> &cls) {
    cls.def("__str__", [](E value) { return libzel::Format("{}", value); })
        .def("__repr__", [](E value) { return libzel::Format("{:r}", value); });
}

std::string PythonText(nb::handle value) { return nb::str(value).c_str(); }

// A Degree member, a degree name in any ASCII letter case, or an int from 0 to 5.
Degree ReadDegree(nb::handle value) {
    if (PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject *>(nb::type<Degree>().ptr())))
        return nb::cast<Degree>(value);
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (!text) throw nb::python_error();  // a lone surrogate has no UTF-8 form
        return libzel::detail::GetDegree(std::string(text, static_cast<std::size_t>(size)));
    }
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) throw BadCast();
        return libzel::detail::GetDegree(v, PythonText(value));
    }
    libzel::detail::ThrowNotADegree(PythonText(value));
}

// The member key wins over the name key, whose value is then never read.
// Other keys are ignored.
AcceptableDegrees::PerVariableType ReadPart(const nb::dict &part) {
    AcceptableDegrees::PerVariableType degrees{};
    for (std::size_t k = 0; k < libzel::kVariableTypeCount; ++k) {
        const auto type = static_cast<VariableType>(k);
        PyObject *value = PyDict_GetItemWithError(part.ptr(), nb::cast(type).ptr());
        if (!value && !PyErr_Occurred()) {
            const std::string_view type_name = libzel::EnumMemberName(type);
            nb::str name(type_name.data(), type_name.size());
            value = PyDict_GetItemWithError(part.ptr(), name.ptr());
        }
        if (PyErr_Occurred()) throw nb::python_error();
        // Borrowed from the dict: keep it while reading, the dict may hold the only reference.
        if (value) degrees[k] = ReadDegree(nb::borrow(value));
    }
    return degrees;
}

nb::dict ViewPart(const AcceptableDegrees::PerVariableType &degrees) {
    nb::dict view;
    for (std::size_t k = 0; k < libzel::kVariableTypeCount; ++k)
        view[nb::cast(static_cast<VariableType>(k))] = nb::cast(degrees[k]);
    return view;
}

constexpr const char *kDegreesParameter =
    "dict[typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | vantrel.VariableType, "
    "typing.Literal['Zero', 'Linear', 'Quadratic', 'Cubic', 'Quartic', 'HighOrder'] | vantrel.Degree | int]";
constexpr const char *kNothingAccepted =
    "{VariableType.Binary: Degree.Zero, VariableType.Ising: Degree.Zero, VariableType.Integer: Degree.Zero, "
    "VariableType.Real: Degree.Zero}";

void BindAcceptableDegrees(nb::module_ &m) {
    const auto &docs = acceptable_degrees_docs;
    nb::class_<AcceptableDegrees> cls(
        m, "AcceptableDegrees",
        "Container of acceptable polynomial degrees by variable type for objective and constraints.");
    const std::string init_signature = libzel::Format(
        "def __init__(self, objective: {0} = {1}, equality_constraints: {0} = {1}, inequality_constraints: {0} = {1}) "
        "-> None",
        kDegreesParameter, kNothingAccepted);
    cls.def(
           "__init__",
           [](AcceptableDegrees *self, const nb::dict &objective, const nb::dict &equality,
              const nb::dict &inequality) {
               // Every part is read before anything is constructed.
               const AcceptableDegrees degrees{ReadPart(objective), ReadPart(equality), ReadPart(inequality)};
               new (self) AcceptableDegrees(degrees);
           },
           nb::arg("objective") = ViewPart({}), nb::arg("equality_constraints") = ViewPart({}),
           nb::arg("inequality_constraints") = ViewPart({}), nb::sig(init_signature.c_str()), doc(docs.init))
        .def_prop_ro("objective", [](const AcceptableDegrees &d) { return ViewPart(d.objective); },
                     nb::for_getter(nb::sig("def objective(self) -> dict[vantrel.VariableType, vantrel.Degree]")),
                     doc(docs.objective))
        .def_prop_ro(
            "equality_constraints", [](const AcceptableDegrees &d) { return ViewPart(d.equality_constraints); },
            nb::for_getter(nb::sig("def equality_constraints(self) -> dict[vantrel.VariableType, vantrel.Degree]")),
            doc(docs.equality_constraints))
        .def_prop_ro(
            "inequality_constraints", [](const AcceptableDegrees &d) { return ViewPart(d.inequality_constraints); },
            nb::for_getter(nb::sig("def inequality_constraints(self) -> dict[vantrel.VariableType, vantrel.Degree]")),
            doc(docs.inequality_constraints))
        .def("__str__", [](const AcceptableDegrees &d) { return libzel::Format("{}", d); }, doc(docs.str))
        .def("__repr__", [](const AcceptableDegrees &d) { return libzel::Format("{:r}", d); }, doc(docs.repr));
}

}  // namespace

void BindConversionOptions(nb::module_ &m) {
    using libzel::IntegerEncodingMethod;
    using libzel::QuadratizationMethod;
    using libzel::RealEncodingMethod;

    nb::enum_<IntegerEncodingMethod> integer(m, "IntegerEncodingMethod",
                                             "Encoding method for integer variables during model conversion.");
    integer.value("Unary", IntegerEncodingMethod::Unary, "Unary encoding.")
        .value("Linear", IntegerEncodingMethod::Linear, "Linear encoding.")
        .value("Binary", IntegerEncodingMethod::Binary, "Binary encoding.")
        .value("Default", IntegerEncodingMethod::Default, "Automatically choose an encoding method.");
    BindPrintedForms(integer);

    nb::enum_<RealEncodingMethod> real(m, "RealEncodingMethod",
                                       "Encoding method for real variables during model conversion.");
    real.value("Random4", RealEncodingMethod::Random4, "Randomized 4-bit encoding.")
        .value("Random8", RealEncodingMethod::Random8, "Randomized 8-bit encoding.")
        .value("Random16", RealEncodingMethod::Random16, "Randomized 16-bit encoding.")
        .value("Random32", RealEncodingMethod::Random32, "Randomized 32-bit encoding.");
    BindPrintedForms(real);

    // A second name of a taken value becomes a member object of its own that
    // iteration and lookup by value skip; it converts to the same value.
    nb::enum_<QuadratizationMethod> quadratization(m, "QuadratizationMethod",
                                                   "Method used to reduce higher-order terms during conversion.");
    quadratization.value("IshikawaKZFD", QuadratizationMethod::IshikawaKZFD, "IshikawaKZFD quadratization method.")
        .value("Substitute", QuadratizationMethod::Substitute, "Substitution-based quadratization method.")
        .value("ISHIKAWA_KZFD", QuadratizationMethod::IshikawaKZFD, "deprecated, use IshikawaKZFD")
        .value("SUBSTITUTION", QuadratizationMethod::Substitute, "deprecated, use Substitute");
    BindPrintedForms(quadratization);

    nb::enum_<Degree> degree(m, "Degree", "Polynomial degree enumeration.");
    degree.value("Zero", Degree::Zero, "Degree 0 (constant).")
        .value("Linear", Degree::Linear, "Degree 1.")
        .value("Quadratic", Degree::Quadratic, "Degree 2.")
        .value("Cubic", Degree::Cubic, "Degree 3.")
        .value("Quartic", Degree::Quartic, "Degree 4.")
        .value("HighOrder", Degree::HighOrder, "Degree 5 or higher.");
    BindPrintedForms(degree);

    BindAcceptableDegrees(m);
}

}  // namespace vantrel::detail
