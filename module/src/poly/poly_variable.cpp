// A single-variable Poly standing for its variable: id, type, name, bounds and
// the Variable handle; and the variables of any polynomial.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/poly/variable_allocator.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// Gate for the single-variable properties below: they read and write through it, so on a constant
// or a longer polynomial they raise RuntimeError.
VariableWrapper AsVariable(const Poly &p) {
    // This test must come before first[0] is read: a constant's key is empty, and a polynomial of
    // size zero has no front term.
    if (!p.IsVariable()) throw std::runtime_error("Not a single variable but a polynomial or constant");
    return {p.FrontTerm().first[0], p.allocator()};
}

std::vector<VariableWrapper> Variables(const Poly &p) {
    std::vector<const libzel::VariableRecord *> records = p.GetVariables();
    // Sorting by id makes the resulting list independent of the order in which GetVariables gives
    // the records.
    std::sort(records.begin(), records.end(), [](auto *a, auto *b) { return a->id < b->id; });
    std::vector<VariableWrapper> out;
    out.reserve(records.size());
    for (const auto *r : records) out.push_back({r->id, p.allocator()});
    return out;
}

}  // namespace

void BindPolyVariable(PolyClass &cls) {
    const PolyDocs &d = poly_docs;
    cls.def_prop_ro("id", [](const Poly &p) { return AsVariable(p).id; }, doc(d.id));
    cls.def_prop_ro("type", [](const Poly &p) { return AsVariable(p).record().type; }, doc(d.type));
    // The setters convert their argument before the single-variable test, so
    // a wrong type is a TypeError on any polynomial.
    cls.def_prop_rw(
        "name",
        [](const Poly &p) {
            VariableWrapper v = AsVariable(p);
            return v.allocator->GetName(v.id);
        },
        [](const Poly &p, std::string name) {
            VariableWrapper v = AsVariable(p);
            v.allocator->SetName(v.id, std::move(name));
        },
        doc(d.name));
    // The setter can take a const Poly because the bound lives in the variable's record, reached
    // through the allocator, and not in the polynomial. Other polynomials over the same variable
    // therefore see the change. None has to be allowed explicitly and arrives as an empty
    // optional.
    cls.def_prop_rw(
        "lower_bound", [](const Poly &p) { return AsVariable(p).record().lower_bound; },
        [](const Poly &p, std::optional<double> value) { AsVariable(p).record().SetLowerBound(value); },
        nb::arg().none(), doc(d.lower_bound));
    cls.def_prop_rw(
        "upper_bound", [](const Poly &p) { return AsVariable(p).record().upper_bound; },
        [](const Poly &p, std::optional<double> value) { AsVariable(p).record().SetUpperBound(value); },
        nb::arg().none(), doc(d.upper_bound));
    cls.def("as_variable", &AsVariable, doc(d.as_variable));
    // This does not go through AsVariable, so it also works for polynomials that are not a single
    // variable.
    cls.def_prop_ro("variables", &Variables, doc(d.variables));
}

}  // namespace vantrel::detail
