// The conversion options in Python: four enumerations and AcceptableDegrees,
// built from dictionaries keyed by variable type.
#include <Python.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "enumeration/enum_argument.hpp"
#include "enumeration/enum_class.hpp"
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
    // A fixed text, where the wording of std::bad_cast itself depends on the standard library in
    // use.
    const char *what() const noexcept override { return "bad cast"; }
};

// Runs Python's str() on the value, so it can execute Python code and raise. The characters are
// copied into the std::string before the temporary nb::str dies.
std::string PythonText(nb::handle value) { return nb::str(value).c_str(); }

// A Degree member, a degree name in any ASCII letter case, or an int from 0 to 5.
Degree ReadDegree(nb::handle value) {
    // Members are tested first, so a value that is a Degree is taken as it stands and never read
    // as a name or a number.
    if (PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject *>(nb::type<Degree>().ptr())))
        return nb::cast<Degree>(value);
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (!text) throw nb::python_error();  // a lone surrogate has no UTF-8 form
        // The length is passed on, so a name with an embedded NUL is looked up whole and not cut
        // to a prefix that may be valid.
        return libzel::detail::GetDegree(std::string(text, static_cast<std::size_t>(size)));
    }
    // A bool is an int to Python, so True is read as 1. A float such as 2.0 does not pass here and
    // ends in the last line.
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // The flag must be tested as well as the range: 2**40 fits a long long and fails on
        // INT32_MAX, but 2**70 sets overflow and gives -1, which the range alone would let
        // through. A small wrong number such as 7 passes on to GetDegree.
        if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) throw BadCast();
        return libzel::detail::GetDegree(v, PythonText(value));
    }
    libzel::detail::ThrowNotADegree(PythonText(value));
}

// The member key wins over the name key, whose value is then never read.
// Other keys are ignored.
AcceptableDegrees::PerVariableType ReadPart(const nb::dict &part) {
    // Types that the dict does not mention keep this zero value.
    AcceptableDegrees::PerVariableType degrees{};
    // The loop runs over the variable types and not over the dict, so with several bad values the
    // error follows the order of the types. The cast relies on the enumerators being numbered from
    // 0 without gaps.
    for (std::size_t k = 0; k < libzel::kVariableTypeCount; ++k) {
        const auto type = static_cast<VariableType>(k);
        // Null without an exception means that the key is absent; null with one means that the
        // lookup itself failed.
        PyObject *value = PyDict_GetItemWithError(part.ptr(), nb::cast(type).ptr());
        if (!value && !PyErr_Occurred()) {
            const std::string_view type_name = libzel::EnumMemberName(type);
            nb::str name(type_name.data(), type_name.size());
            value = PyDict_GetItemWithError(part.ptr(), name.ptr());
        }
        // One check covers both lookups, since the second runs only when the first left no
        // exception.
        if (PyErr_Occurred()) throw nb::python_error();
        // Borrowed from the dict: keep it while reading, the dict may hold the only reference.
        if (value) degrees[k] = ReadDegree(nb::borrow(value));
    }
    return degrees;
}

// Builds a new dict on each call, with an entry for every type, so a change to a returned dict
// does not reach the AcceptableDegrees.
nb::dict ViewPart(const AcceptableDegrees::PerVariableType &degrees) {
    nb::dict view;
    for (std::size_t k = 0; k < libzel::kVariableTypeCount; ++k)
        view[nb::cast(static_cast<VariableType>(k))] = nb::cast(degrees[k]);
    return view;
}

// Written by hand for the signature, so it has to agree with what ViewPart({}) gives as the real
// default.
constexpr const char *kNothingAccepted =
    "{VariableType.Binary: Degree.Zero, VariableType.Ising: Degree.Zero, VariableType.Integer: Degree.Zero, "
    "VariableType.Real: Degree.Zero}";

void BindAcceptableDegrees(nb::module_ &m) {
    const auto &docs = acceptable_degrees_docs;
    nb::class_<AcceptableDegrees> cls(
        m, "AcceptableDegrees",
        "Container of acceptable polynomial degrees by variable type for objective and constraints.");
    const std::string parameter =
        libzel::Format("dict[{} | vantrel.VariableType, {} | vantrel.Degree | int]",
                       kEnumLiteral<VariableType>.text, kEnumLiteral<Degree>.text);
    const std::string init_signature = libzel::Format(
        "def __init__(self, objective: {0} = {1}, equality_constraints: {0} = {1}, inequality_constraints: {0} = {1}) "
        "-> None",
        parameter, kNothingAccepted);
    // The default dicts are made once, here, and shared by all calls; that works because ReadPart
    // only reads them. Making them casts enumeration members, so the enumerations must be bound
    // before.
    cls.def(
           "__init__",
           [](AcceptableDegrees *self, const nb::dict &objective, const nb::dict &equality,
              const nb::dict &inequality) {
               // Every part is read before anything is constructed.
               const AcceptableDegrees degrees{ReadPart(objective), ReadPart(equality), ReadPart(inequality)};
               // nanobind passes storage that holds no object yet, so the value is constructed in
               // place and not assigned.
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
    BindEnum(m, integer_encoding_method_docs);
    BindEnum(m, real_encoding_method_docs);
    BindEnum(m, quadratization_method_docs);
    BindEnum(m, degree_docs);

    BindAcceptableDegrees(m);
}

}  // namespace vantrel::detail
