// nonzero, evaluate, its deprecated name decode, and substitute. Arguments
// are read here; the element loops are the library's.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "docstring/migration_guide.hpp"
#include "libzel/array/array_evaluate.hpp"
#include "libzel/array/selection.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/log.hpp"
#include "lookup/mapping_lookup.hpp"
#include "lookup/substitution_mapping.hpp"
#include "operators/numeric_export.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Values;

// A one-axis uint64 NumPy array that takes the indices over without a copy.
nb::object MakeIndexArray(std::vector<std::uint64_t> &&indices) {
    // The unique_ptr owns the vector until the capsule exists, so the vector is still freed if
    // making the capsule throws.
    auto held = std::make_unique<std::vector<std::uint64_t>>(std::move(indices));
    // The capsule deletes the vector when the last array that refers to it is gone.
    nb::capsule owner(held.get(), [](void *p) noexcept { delete static_cast<std::vector<std::uint64_t> *>(p); });
    // Released only after the capsule has taken over. Without this call both owners would delete
    // the same vector.
    std::vector<std::uint64_t> *kept = held.release();
    // The shape is read from the kept vector, because the parameter was moved from. An axis
    // without indices gives the shape {0}.
    const std::size_t shape[1] = {kept->size()};
    nb::ndarray<nb::numpy, std::uint64_t> array(kept->data(), 1, shape, owner);
    // The reference policy makes NumPy use the vector's memory directly; the owner passed above
    // keeps that memory alive.
    return nb::cast(array, nb::rv_policy::reference);
}

// Gives a tuple with one index array per inner vector. The arrays are gathered in a list first
// because a tuple cannot grow, and each vector is moved out so that its numbers are not copied.
nb::tuple Nonzero(const PolyArray &self) {
    std::vector<std::vector<std::uint64_t>> indices = libzel::NonzeroIndices(self);
    nb::list arrays;
    for (auto &axis : indices) arrays.append(MakeIndexArray(std::move(axis)));
    return nb::tuple(arrays);
}

void WarnDecodeDeprecated() {
    // The message is put together on each call, with the guide's address appended from
    // kMigrationGuideUrl, so the address is kept in one place.
    libzel::WarnDeprecated(
        std::string("PolyArray.decode is deprecated since vantrel v1.0.0 and will no longer support in the near "
                    "future.\nUse PolyArray.evaluate instead. Please see the migration guide for details: ") +
        kMigrationGuideUrl);
}

// Each reading of the array holds its warnings (a value out of bounds) until
// it is done: what their sinks run may change the array in place.
libzel::NumericArray<double> Evaluate(const PolyArray &self, const Values &values) {
    // nullopt says that there is no default at all, which differs from a default of 0.0. The
    // lambda may capture by reference because it runs before this function returns.
    return libzel::RunHoldingMessages([&] { return libzel::EvaluatePolyArray(self, values, std::nullopt); });
}

// Shares the library call with Evaluate; the plain double turns into a filled optional.
libzel::NumericArray<double> EvaluateWithDefault(const PolyArray &self, const Values &values, double default_value) {
    return libzel::RunHoldingMessages([&] { return libzel::EvaluatePolyArray(self, values, default_value); });
}

// The unnamed nb::none carries no data. It only makes default=None select this overload, whose
// result is an array of polynomials instead of numbers.
PolyArray EvaluatePartially(const PolyArray &self, const Values &values, nb::none) {
    return libzel::RunHoldingMessages([&] { return libzel::PartialEvaluatePolyArray(self, values); });
}

// Numbers first; one polynomial value sends the whole mapping down the
// polynomial route. A mapping that neither reader takes declines.
PolyArray Substitute(const PolyArray &self, SubstitutionMapping mapping) {
    // The lookup is declared inside the if, so its table and allocator stay alive while the lambda
    // uses them. For {x: 1, y: z} with z a polynomial, this reader yields nothing and the same
    // mapping object is read again below.
    if (ValueLookup numbers = MappingToValueLookup(mapping.object))
        return libzel::RunHoldingMessages(
            [&] { return libzel::SubstitutePolyArray(self, numbers->table, numbers->allocator); });
    PolyLookup polys = MappingToPolyLookup(mapping.object);
    // next_overload tells nanobind that this row does not match. When no other row is left, the
    // caller gets nanobind's TypeError for incompatible arguments.
    if (!polys) throw nb::next_overload();
    return libzel::RunHoldingMessages(
        [&] { return libzel::SubstitutePolyArray(self, polys->table, polys->allocator); });
}

}  // namespace

void BindPolyArrayEvaluation(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def("nonzero", &Nonzero,
            nb::sig("def nonzero(self) -> tuple[numpy.ndarray[dtype=uint64], ...]"), doc(d.nonzero));

    const char *symbolic_evaluate =
        "def evaluate(self, values: vantrel.Values, default: None) -> vantrel.PolyArray[_Dim]";
    // The three rows differ in the default: left out, a number, or None. A None cannot become a
    // double, so it passes over the second row and reaches the third.
    cls.def("evaluate", &Evaluate, nb::arg("values"), doc(d.evaluate));
    cls.def("evaluate", &EvaluateWithDefault, nb::arg("values"), nb::arg("default"), doc(d.evaluate_default));
    // The .none() is required, since nanobind otherwise refuses None for an annotated argument
    // before the row is called.
    cls.def("evaluate", &EvaluatePartially, nb::arg("values"), nb::arg("default").none(), nb::sig(symbolic_evaluate),
            doc(d.evaluate_symbolic));

    // decode warns before anything is evaluated, also when evaluation then fails.
    cls.def(
        "decode",
        [](const PolyArray &self, const Values &values) {
            WarnDecodeDeprecated();
            return Evaluate(self, values);
        },
        nb::arg("values"), doc(d.decode));
    // The decode rows mirror the order of the evaluate rows, so a call picks the same reading
    // under both names.
    cls.def(
        "decode",
        [](const PolyArray &self, const Values &values, double default_value) {
            WarnDecodeDeprecated();
            return EvaluateWithDefault(self, values, default_value);
        },
        nb::arg("values"), nb::arg("default"), doc(d.decode_default));
    cls.def(
        "decode",
        [](const PolyArray &self, const Values &values, nb::none none) {
            WarnDecodeDeprecated();
            return EvaluatePartially(self, values, none);
        },
        nb::arg("values"), nb::arg("default").none(),
        nb::sig("def decode(self, values: vantrel.Values, default: None) -> vantrel.PolyArray[_Dim]"),
        doc(d.decode_symbolic));

    // One row serves both mapping forms of the signature. Substitute itself tells number values
    // from polynomial ones, so there is no overload order to keep.
    cls.def("substitute", &Substitute, nb::arg("mapping"),
            nb::sig("def substitute(self, mapping: collections.abc.Mapping[vantrel.Poly, vantrel.Poly | float | int] | "
                    "collections.abc.Mapping[vantrel.Variable, vantrel.Poly | float | int]) -> "
                    "vantrel.PolyArray[_Dim]"),
            doc(d.substitute));
}

}  // namespace vantrel::detail
