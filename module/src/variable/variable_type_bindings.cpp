// VariableType and Variable: the kinds of decision variable and a user's
// handle on one issued variable.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "enumeration/enum_class.hpp"
#include "libzel/format.hpp"
#include "registration.hpp"
#include "variable/variable.hpp"
#include "variable/variable_docs.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// Both getters look the record up on every call, so they show a bound set through another handle
// on the same variable. An empty optional reaches Python as None.
std::optional<double> LowerBound(const VariableWrapper &v) { return v.record().lower_bound; }
std::optional<double> UpperBound(const VariableWrapper &v) { return v.record().upper_bound; }

// Keys keep their double quotes and every entry ends with a comma, the last
// one included.
void PrettyPrint(const VariableWrapper &v, nb::handle printer, bool cycle) {
    // Returns before a group is opened, so there is nothing to close on this path.
    if (cycle) {
        printer.attr("text")("Variable(...)");
        return;
    }
    // A copy: the printer is Python code, which may add variables and move the records.
    const libzel::VariableRecord r = v.record();
    const std::string name = v.allocator->GetName(v.id);
    // IPython's group is a context manager: it prints the opening text on entry and the closing
    // text on exit, and indents broken lines by 4 in between. C++ has no with statement, so the
    // two calls are made by hand and must stay paired.
    nb::object group = printer.attr("group")(4, "Variable({", "})");
    group.attr("__enter__")();
    // An empty separator prints nothing while the group fits on one line, whereas the default one
    // below prints a space. A Binary variable then reads Variable({"name": q_0, "id": 0, "type":
    // Binary,}).
    printer.attr("breakable")("");
    printer.attr("text")(libzel::Format("\"name\": {},", name));
    printer.attr("breakable")();
    printer.attr("text")(libzel::Format("\"id\": {},", v.id));
    printer.attr("breakable")();
    printer.attr("text")(libzel::Format("\"type\": {},", r.type));
    // The same two types as in the fmt formatter show bounds, so both text forms have to change
    // together.
    if (r.type == libzel::VariableType::Integer || r.type == libzel::VariableType::Real) {
        printer.attr("breakable")();
        // Tests whether a bound is present, not its value, so a bound of 0 is printed as a number
        // and not as -inf.
        printer.attr("text")(r.lower_bound ? libzel::Format("\"lower_bound\": {},", *r.lower_bound)
                                           : std::string("\"lower_bound\": -inf,"));
        printer.attr("breakable")();
        printer.attr("text")(r.upper_bound ? libzel::Format("\"upper_bound\": {},", *r.upper_bound)
                                           : std::string("\"upper_bound\": inf,"));
    }
    printer.attr("breakable")("");
    // Three None values tell the context manager that the block ended without an exception.
    group.attr("__exit__")(nb::none(), nb::none(), nb::none());
}

}  // namespace

void register_variable_type(nb::module_ &m) {
    // Bound first, so that VariableType is already registered when the type property of Variable
    // refers to it.
    detail::BindEnum(m, detail::variable_type_docs);

    const auto &docs = detail::variable_docs;
    // No constructor is bound, so Python code cannot create a Variable itself. The setters write
    // to the allocator or its record, and every handle on that variable sees the change. Marking
    // the comparisons as operators makes them return NotImplemented for a foreign type, so
    // comparing with an int gives False instead of TypeError. The hash covers only id and
    // allocator, so renaming a variable does not lose it as a dict key.
    nb::class_<VariableWrapper>(
        m, "Variable",
        "Class for variable information. Instances are typically obtained via :meth:`~vantrel.Poly.as_variable()` "
        "or :attr:`~vantrel.VariableGenerator.variables`.")
        .def_prop_ro("id", [](const VariableWrapper &v) { return v.id; }, doc(docs.id))
        .def_prop_ro("type", [](const VariableWrapper &v) { return v.record().type; }, doc(docs.type))
        .def_prop_rw(
            "name", [](const VariableWrapper &v) { return v.allocator->GetName(v.id); },
            [](VariableWrapper &v, std::string name) { v.allocator->SetName(v.id, std::move(name)); },
            doc(docs.name))
        .def_prop_rw(
            "lower_bound", &LowerBound,
            [](VariableWrapper &v, std::optional<double> value) { v.record().SetLowerBound(value); },
            nb::arg().none(), doc(docs.lower_bound))
        .def_prop_rw(
            "upper_bound", &UpperBound,
            [](VariableWrapper &v, std::optional<double> value) { v.record().SetUpperBound(value); },
            nb::arg().none(), doc(docs.upper_bound))
        .def("__eq__", [](const VariableWrapper &a, const VariableWrapper &b) { return a == b; }, nb::is_operator(),
             nb::sig("def __eq__(self, arg: object, /) -> bool"))
        .def("__ne__", [](const VariableWrapper &a, const VariableWrapper &b) { return !(a == b); },
             nb::is_operator(), nb::sig("def __ne__(self, arg: object, /) -> bool"))
        // Consistent with __eq__, so variables can key a dict.
        .def("__hash__", [](const VariableWrapper &v) { return std::hash<VariableWrapper>{}(v); })
        .def("__str__", [](const VariableWrapper &v) { return libzel::Format("{}", v); }, doc(docs.str))
        .def("__repr__", [](const VariableWrapper &v) { return libzel::Format("{:r}", v); }, doc(docs.repr))
        .def("_repr_pretty_", &PrettyPrint, nb::arg("printer"), nb::arg("cycle"), doc(docs.pretty));
}

}  // namespace vantrel
