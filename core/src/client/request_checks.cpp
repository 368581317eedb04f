/*
 * Refuses a model before a request is made from it. CheckRequestModel tests in a fixed order,
 * throwing at the first failure: a model with no variable to solve for, then an objective above
 * its degree limits, then a mix of variable allocators. The predicates it calls only read the
 * model, and nothing is kept between calls.
 */
#include "libzel/client/request_checks.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "libzel/client/client_base.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/tolerance.hpp"

namespace libzel::detail {

bool WithinDegrees(const Poly &poly, const DegreeArray &limits) {
    const DegreeArray degrees = GetDegreePerVariableType(poly);
    // Each variable type has its own limit, and 0 forbids the type: degrees {1, 1, 0, 0} fail
    // limits {2, 0, 0, 0} at t = 1.
    for (std::size_t t = 0; t < degrees.size(); ++t) {
        if (degrees[t] > limits[t]) return false;
    }
    return true;
}

bool HoldsNoVariable(const Poly &poly) {
    // A constant is a term with an empty key, so a lone constant counts as no variable.
    return poly.size() == 0 || (poly.size() == 1 && poly.FrontTerm().first.empty());
}

bool AlwaysSatisfied(const Constraint &constraint) {
    using Op = ConditionalOperator;
    const LhsRange &range = constraint.lhs_range();
    // Without a known range nothing can be proved, so the constraint counts as one that may fail.
    if (!range) return false;
    const auto [lo, hi] = *range;
    const Conditional &c = constraint.conditional();
    const double v = c.right;
    switch (c.op) {
        // Only equality allows a tolerance; the other comparisons are exact. A range of [0, 3]
        // passes "at most 3" but not "less than 3".
        case Op::EQ: return IsNear(lo, v) && IsNear(hi, v);
        case Op::LE: return hi <= v;
        case Op::GE: return lo >= v;
        case Op::LT: return hi < v;
        case Op::GT: return lo > v;
        case Op::BW: return lo >= c.lower && hi <= v;
    }
    return false;
}

void CheckRequestModel(const Poly &objective, const ConstraintList &constraints, const DegreeArray &objective_limits,
                       std::string_view client_name, std::string_view degree_message) {
    // all_of is true for an empty list, so a constant objective without constraints is refused
    // too.
    if (HoldsNoVariable(objective) &&
        std::all_of(constraints.begin(), constraints.end(), [](const auto &c) { return AlwaysSatisfied(*c); })) {
        const std::string message = Format(
            "No variable appears in the objective function or in the constraints. Give {} a model that has a "
            "variable with a coefficient that is not 0",
            client_name);
        throw TrivialModelError(message.c_str());
    }
    if (!WithinDegrees(objective, objective_limits)) throw std::invalid_argument(std::string(degree_message));
    CheckOneAllocator(objective, constraints);
}

void CheckOneAllocator(const Poly &objective, const ConstraintList &constraints) {
    const VariableAllocator *reference = objective.allocator().get();
    for (const auto &constraint : constraints) {
        const VariableAllocator *allocator = constraint->conditional().left.allocator().get();
        if (allocator == nullptr) continue;
        // When the objective has no allocator, the first constraint that has one sets the
        // reference for the rest.
        if (reference == nullptr) reference = allocator;
        if (allocator != reference) {
            throw std::invalid_argument(
                "arithmetic operation between polynomials with different variable allocator is invalid");
        }
    }
}

}  // namespace libzel::detail
