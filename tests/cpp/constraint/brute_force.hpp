// Brute force over small domains: every assignment of a few variables, and
// the minimum of a penalty over its auxiliary variable.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {

// The values a variable is tried at: its whole domain for Binary, Ising and
// bounded Integer variables; both bounds, the middle and two inner points
// for a bounded Real variable.
inline std::vector<double> TrialValues(const VariableRecord &r) {
    switch (r.type) {
        case VariableType::Binary: return {0.0, 1.0};
        case VariableType::Ising: return {-1.0, 1.0};
        case VariableType::Integer: {
            std::vector<double> values;
            for (double v = std::ceil(*r.lower_bound); v <= *r.upper_bound; v += 1.0) values.push_back(v);
            return values;
        }
        case VariableType::Real: {
            const double lo = *r.lower_bound, hi = *r.upper_bound;
            return {lo, lo + (hi - lo) * 0.3, (lo + hi) / 2, lo + (hi - lo) * 0.85, hi};
        }
    }
    return {};
}

// Calls visit(values) for every combination of trial values of variables
// 0 .. count - 1; values[id] is the value of variable id.
inline void ForEachAssignment(const VariableAllocator &allocator, std::size_t count,
                              const std::function<void(const std::vector<double> &)> &visit) {
    std::vector<std::vector<double>> domains;
    for (std::size_t id = 0; id < count; ++id)
        domains.push_back(TrialValues(allocator.record(static_cast<IndexType>(id))));
    std::vector<std::size_t> at(count, 0);
    std::vector<double> values(count);
    while (true) {
        for (std::size_t id = 0; id < count; ++id) values[id] = domains[id][at[id]];
        visit(values);
        std::size_t k = 0;
        while (k < count && ++at[k] == domains[k].size()) at[k++] = 0;
        if (k == count) return;
    }
}

inline double ValueAt(const Poly &p, const std::vector<double> &values) {
    auto source = [&values](IndexType id) { return values[id]; };
    return Evaluate(p, source);
}

// The least value of `penalty` at `values` over the variables from `first_aux`
// on (at most one): every integer of an integer variable's bounds, the
// minimum of the quadratic in a real variable over its bounds.
inline double MinOverAuxiliary(const Poly &penalty, std::vector<double> values, std::size_t first_aux) {
    const auto &allocator = penalty.allocator();
    if (!allocator || allocator->size() <= first_aux) return ValueAt(penalty, values);
    const VariableRecord &aux = allocator->record(static_cast<IndexType>(first_aux));
    values.resize(first_aux + 1);
    const double lo = aux.lower_bound.value_or(-1e6), hi = aux.upper_bound.value_or(1e6);
    auto at = [&](double x) {
        values[first_aux] = x;
        return ValueAt(penalty, values);
    };
    if (aux.type == VariableType::Integer) {
        double best = std::numeric_limits<double>::infinity();
        for (double x = lo; x <= hi; x += 1.0) best = std::min(best, at(x));
        return best;
    }
    // p(x) = a x^2 + b x + c.
    const double c = at(0.0), plus = at(1.0), minus = at(-1.0);
    const double a = (plus + minus) / 2 - c, b = (plus - minus) / 2;
    double best = std::min(at(lo), at(hi));
    if (a > 0) best = std::min(best, at(std::clamp(-b / (2 * a), lo, hi)));
    return best;
}

}  // namespace libzel::testing
