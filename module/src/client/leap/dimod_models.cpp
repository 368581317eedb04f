#include "client/leap/dimod_models.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

#include "libzel/client/leap/leap_hybrid_checks.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace libzel::detail {

nb::object MakeConstrainedQuadraticModel() {
    return nb::module_::import_("dimod").attr("ConstrainedQuadraticModel")();
}

nb::object ToQuadraticModel(const Poly &poly) {
    std::array<nb::object, kVariableTypeCount> type_names;
    for (std::size_t t = 0; t < kVariableTypeCount; ++t) {
        const std::string_view name = kDimodVariableTypes[t].name;
        type_names[t] = nb::str(name.data(), name.size());
    }
    nb::object model = nb::module_::import_("dimod").attr("QuadraticModel")();
    const nb::object add_variable = model.attr("add_variable");
    const nb::object add_linear = model.attr("add_linear");
    const nb::object add_quadratic = model.attr("add_quadratic");

    // Sized by the terms, not the allocator: a constraint's side is often a
    // few terms of a model with many variables.
    const VariableAllocator *allocator = poly.allocator().get();
    std::unordered_set<IndexType> declared;
    declared.reserve(std::min<std::size_t>(2 * poly.size(), std::size_t{1} << 32));
    auto declare = [&](IndexType id) {
        if (allocator == nullptr || id >= allocator->size())
            throw std::out_of_range("variable id outside its allocator");
        if (!declared.insert(id).second) return;
        const VariableRecord &record = allocator->record(id);
        const auto type = static_cast<std::size_t>(record.type);
        const double lower = record.lower_bound.value_or(kDimodVariableTypes[type].default_lower_bound);
        nb::object upper = record.upper_bound ? nb::object(nb::float_(*record.upper_bound)) : nb::none();
        add_variable(type_names[type], nb::int_(id), "lower_bound"_a = nb::float_(lower), "upper_bound"_a = upper);
    };

    for (const auto &[key, coefficient] : poly) {
        for (std::uint32_t i = 0; i < key.size(); ++i) declare(key[i]);
        switch (key.size()) {
            case 0: model.attr("offset") = model.attr("offset").attr("__add__")(nb::float_(coefficient)); break;
            case 1: add_linear(nb::int_(key[0]), nb::float_(coefficient)); break;
            case 2: add_quadratic(nb::int_(key[0]), nb::int_(key[1]), nb::float_(coefficient)); break;
            default: throw std::invalid_argument("Input polynomial must be quadratic");
        }
    }
    return model;
}

nb::object BuildConstrainedModel(const Poly &objective, const ConstraintList &constraints) {
    nb::object model = MakeConstrainedQuadraticModel();
    const nb::object add_constraint = model.attr("add_constraint");
    Poly folded;
    for (const auto &constraint : constraints) {
        const SentConstraints sent = GetSentConstraints(*constraint);
        if (sent.count == 0) {
            folded += constraint->GetWeightedPenalty();
            continue;
        }
        for (std::size_t i = 0; i < sent.count; ++i) {
            const auto &[sense, right] = sent.sent[i];
            add_constraint(ToQuadraticModel(constraint->conditional().left), nb::str(sense.data(), sense.size()),
                           nb::float_(right));
        }
    }
    folded += objective;
    model.attr("set_objective")(ToQuadraticModel(folded));
    return model;
}

nb::object BuildObjectiveModel(const Poly &objective) {
    nb::object model = MakeConstrainedQuadraticModel();
    model.attr("set_objective")(ToQuadraticModel(objective));
    return model;
}

}  // namespace libzel::detail
