// evaluate, its deprecated name decode, and substitute.
#include <Python.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/substitute.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/log.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"
#include "lookup/mapping_lookup.hpp"
#include "lookup/substitution_mapping.hpp"
#include "docstring/migration_guide.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;
using libzel::Values;

void WarnDecodeDeprecated() {
    libzel::WarnDeprecated(
        std::string("Poly.decode is deprecated since vantrel v1.0.0 and will no longer support in the near future.\n"
                    "Use Poly.evaluate instead. Please see the migration guide for details: ") +
        kMigrationGuideUrl);
}

// Each reading of the polynomial holds its warnings (a value out of bounds)
// until it is done: what their sinks run may change the polynomial in place.
double Evaluate(const Poly &p, const Values &values) {
    libzel::CheckSameAllocator(values.allocator(), p.allocator());
    return libzel::RunHoldingMessages([&] { return libzel::Evaluate(p, values); });
}

double EvaluateWithDefault(const Poly &p, const Values &values, double default_value) {
    libzel::CheckSameAllocator(values.allocator(), p.allocator());
    return libzel::RunHoldingMessages([&] { return libzel::Evaluate(p, values, default_value); });
}

Poly EvaluatePartially(const Poly &p, const Values &values, nb::none) {
    libzel::CheckSameAllocator(values.allocator(), p.allocator());
    return libzel::RunHoldingMessages([&] { return libzel::PartialEvaluate(p, values); });
}

// A mapping of numbers first; one polynomial value sends the whole mapping
// down the polynomial path. A mapping that neither reader takes declines.
Poly Substitute(const Poly &p, SubstitutionMapping mapping) {
    if (ValueLookup numbers = MappingToValueLookup(mapping.object)) {
        libzel::CheckSameAllocator(numbers->allocator, p.allocator());
        return libzel::RunHoldingMessages([&] { return p.SubstituteValues(numbers->table); });
    }
    PolyLookup polys = MappingToPolyLookup(mapping.object);
    if (!polys) throw nb::next_overload();
    libzel::CheckSameAllocator(polys->allocator, p.allocator());
    return libzel::RunHoldingMessages([&] { return libzel::Substitute(p, polys->table); });
}

}  // namespace

void BindPolyEvaluation(PolyClass &cls) {
    const PolyDocs &d = poly_docs;
    cls.def("evaluate", &Evaluate, nb::arg("values"), doc(d.evaluate1));
    cls.def("evaluate", &EvaluateWithDefault, nb::arg("values"), nb::arg("default"), doc(d.evaluate2));
    // The None overload renders as "default: None" (an accepts-None argument
    // would otherwise render as "None | None").
    cls.def("evaluate", &EvaluatePartially, nb::arg("values"), nb::arg("default").none(), doc(d.evaluate3),
            nb::sig("def evaluate(self, values: vantrel.Values, default: None) -> vantrel.Poly"));

    // decode evaluates by id: no allocator check.
    cls.def(
        "decode",
        [](const Poly &p, const Values &values) {
            WarnDecodeDeprecated();
            return libzel::RunHoldingMessages([&] { return libzel::Evaluate(p, values); });
        },
        nb::arg("values"), doc(d.decode));
    cls.def(
        "decode",
        [](const Poly &p, const Values &values, double default_value) {
            WarnDecodeDeprecated();
            return libzel::RunHoldingMessages([&] { return libzel::Evaluate(p, values, default_value); });
        },
        nb::arg("values"), nb::arg("default"));
    cls.def(
        "decode",
        [](const Poly &p, const Values &values, nb::none) {
            WarnDecodeDeprecated();
            return libzel::RunHoldingMessages([&] { return libzel::PartialEvaluate(p, values); });
        },
        nb::arg("values"), nb::arg("default").none(),
        nb::sig("def decode(self, values: vantrel.Values, default: None) -> vantrel.Poly"));

    cls.def("substitute", &Substitute, nb::arg("mapping"), doc(d.substitute));
}

}  // namespace vantrel::detail
