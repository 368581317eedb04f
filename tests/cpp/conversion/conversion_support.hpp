// Brute force over small models: the oracle of the conversion tests.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {

// The values a variable can take in the enumeration (bounded Integers only).
inline std::vector<double> Domain(const VariableRecord &record) {
    switch (record.type) {
        case VariableType::Binary:
            return {0.0, 1.0};
        case VariableType::Ising:
            return {-1.0, 1.0};
        default: {
            std::vector<double> values;
            for (double v = std::ceil(*record.lower_bound); v <= std::floor(*record.upper_bound); v += 1.0) {
                values.push_back(v);
            }
            return values;
        }
    }
}

inline double At(const Poly &p, const std::vector<double> &values) {
    return Evaluate(p, [&](IndexType id) { return values[id]; });
}

// Calls visit(values) for every assignment of the listed ids (the others
// stay 0); with `as`, every variable ranges over the domain of that type.
inline void Enumerate(const VariableAllocator &allocator, const std::vector<IndexType> &ids,
                      const std::function<void(const std::vector<double> &)> &visit,
                      std::optional<VariableType> as = std::nullopt) {
    std::vector<std::vector<double>> domains;
    for (IndexType id : ids) {
        VariableRecord record = allocator.record(id);
        if (as) record.type = *as;
        domains.push_back(Domain(record));
    }
    std::vector<double> values(allocator.size(), 0.0);
    std::vector<std::size_t> position(ids.size(), 0);
    for (std::size_t k = 0; k < ids.size(); ++k) values[ids[k]] = domains[k][0];
    while (true) {
        visit(values);
        std::size_t k = 0;
        for (; k < ids.size(); ++k) {
            if (++position[k] < domains[k].size()) {
                values[ids[k]] = domains[k][position[k]];
                break;
            }
            position[k] = 0;
            values[ids[k]] = domains[k][0];
        }
        if (k == ids.size()) return;
    }
}

inline std::vector<IndexType> ModelVariables(const Model &model) {
    std::vector<IndexType> ids;
    for (const VariableRecord *record : model.GetVariables(false)) ids.push_back(record->id);
    return ids;
}

inline bool Feasible(const Model &model, const std::vector<double> &values) {
    for (const auto &constraint : model.constraints()) {
        const Conditional &c = constraint->conditional();
        if (!c.IsSatisfiedBy(At(c.left, values))) return false;
    }
    return true;
}

// The least objective over the feasible assignments of the model's variables.
inline double BruteForceOptimum(const Model &model) {
    double best = std::numeric_limits<double>::infinity();
    const VariableAllocator &allocator = *model.GetAllocator();
    Enumerate(allocator, ModelVariables(model), [&](const std::vector<double> &values) {
        if (Feasible(model, values)) best = std::min(best, At(*model.objective(), values));
    });
    return best;
}

// The least objective plus weighted penalties of the intermediate model; its
// constraints without a penalty must hold. `argmin` gets the best values.
// With `as`, every variable is read as that type, as a solver that takes
// only that type reads the model.
inline double IntermediateOptimum(const Model &model, std::vector<double> *argmin = nullptr,
                                  std::optional<VariableType> as = std::nullopt) {
    double best = std::numeric_limits<double>::infinity();
    const std::shared_ptr<VariableAllocator> allocator = model.GetAllocator();
    std::vector<IndexType> ids;
    for (IndexType id = 0; allocator && id < allocator->size(); ++id) ids.push_back(id);
    VariableAllocator empty;
    Enumerate(allocator ? *allocator : empty, ids, [&](const std::vector<double> &values) {
        double value = At(*model.objective(), values);
        for (const auto &constraint : model.constraints()) {
            const Poly &penalty = constraint->GetPenalty();
            if (penalty.size() == 0) {
                const Conditional &c = constraint->conditional();
                if (!c.IsSatisfiedBy(At(c.left, values))) return;
            } else {
                value += constraint->weight() * At(penalty, values);
            }
        }
        if (value < best - 1e-9) {
            best = value;
            if (argmin != nullptr) *argmin = values;
        }
    }, as);
    return best;
}

// Input values decoded from intermediate ones through the mapping.
inline std::vector<double> MapBack(const IntermediateMapping &mapping, const std::vector<double> &intermediate,
                                   std::size_t input_size) {
    std::vector<double> values(input_size, 0.0);
    for (IndexType id = 0; id < input_size; ++id) {
        if (auto p = mapping.Find(id)) values[id] = At(*p, intermediate);
    }
    return values;
}

}  // namespace libzel::testing
