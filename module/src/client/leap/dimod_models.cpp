#include "client/leap/dimod_models.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "libzel/client/leap/leap_hybrid_checks.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace nb = nanobind;

namespace libzel::detail {

namespace {

// A new dimod model of the class `name`.
nb::object MakeModel(const char *name) {
    const nb::module_ dimod = nb::module_::import_("dimod");
    const nb::object model_class = nb::getattr(dimod, name);
    return model_class();
}

}  // namespace

nb::object MakeConstrainedQuadraticModel() { return MakeModel("ConstrainedQuadraticModel"); }

nb::object ToQuadraticModel(const Poly &poly) {
    std::array<nb::object, kVariableTypeCount> type_names;
    for (std::size_t t = 0; t < kVariableTypeCount; ++t) {
        const std::string_view name = kDimodVariableTypes[t].name;
        type_names[t] = nb::str(name.data(), name.size());
    }
    nb::object model = MakeModel("QuadraticModel");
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
        const nb::object variable = nb::int_(id);
        nb::dict bounds;
        bounds["lower_bound"] = nb::float_(lower);
        bounds["upper_bound"] = record.upper_bound ? nb::object(nb::float_(*record.upper_bound)) : nb::none();
        add_variable(type_names[type], variable, **bounds);
    };

    for (const auto &[key, coefficient] : poly) {
        for (std::uint32_t i = 0; i < key.size(); ++i) declare(key[i]);
        const nb::object value = nb::float_(coefficient);
        switch (key.size()) {
            case 0: {
                const nb::object offset = nb::getattr(model, "offset");
                const nb::object sum = offset.attr("__add__")(value);
                model.attr("offset") = sum;
                break;
            }
            case 1: {
                const nb::object u = nb::int_(key[0]);
                add_linear(u, value);
                break;
            }
            case 2: {
                const nb::object u = nb::int_(key[0]);
                const nb::object v = nb::int_(key[1]);
                add_quadratic(u, v, value);
                break;
            }
            default: throw std::invalid_argument("Input polynomial must be quadratic");
        }
    }
    return model;
}

nb::object BuildConstrainedModel(const Poly &objective, const ConstraintList &constraints, bool prechecked) {
    // Building the dimod models runs Python, which may change or free the
    // list, its constraints and the objective: the model is first read in one
    // stretch that runs none (the penalty builds' warnings come out after
    // it), and the dimod models are made from what it read. The constraints
    // it keeps stay alive, and their conditions never change.
    struct Sent {
        std::shared_ptr<const Constraint> constraint;
        SentConstraints senses;
    };
    std::vector<Sent> sent;
    Poly folded;
    RunHoldingMessages([&] {
        if (!prechecked) CheckConstrainedModel(objective, constraints);
        sent.reserve(constraints.size());
        for (const auto &constraint : constraints) {
            SentConstraints senses = GetSentConstraints(*constraint);
            if (senses.count == 0) {
                folded += constraint->GetWeightedPenalty();
                continue;
            }
            sent.push_back({constraint, senses});
        }
        folded += objective;
    });

    nb::object model = MakeConstrainedQuadraticModel();
    const nb::object add_constraint = model.attr("add_constraint");
    for (const Sent &one : sent) {
        for (std::size_t i = 0; i < one.senses.count; ++i) {
            const auto &[sense, right] = one.senses.sent[i];
            const nb::object left = ToQuadraticModel(one.constraint->conditional().left);
            const nb::object sense_name = nb::str(sense.data(), sense.size());
            const nb::object right_side = nb::float_(right);
            add_constraint(left, sense_name, right_side);
        }
    }
    const nb::object whole = ToQuadraticModel(folded);
    model.attr("set_objective")(whole);
    return model;
}

nb::object BuildObjectiveModel(const Poly &objective) {
    CheckConstrainedObjective(objective);
    // A copy: the Python that the building runs may change the objective.
    const Poly read = objective;
    nb::object model = MakeConstrainedQuadraticModel();
    const nb::object whole = ToQuadraticModel(read);
    model.attr("set_objective")(whole);
    return model;
}

}  // namespace libzel::detail
