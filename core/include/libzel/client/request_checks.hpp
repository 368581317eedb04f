// The checks a client runs on a model that it is handed directly (its own
// solve methods), which the solve road has already made when it converts:
// a model with something to solve, degrees the solver takes, one variable
// allocator.
#pragma once

#include <string_view>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/constraint/range.hpp"

namespace libzel {

class Constraint;
class Poly;

namespace detail {

// Whether every degree of `poly` per variable type is within `limits`.
bool WithinDegrees(const Poly &poly, const DegreeArray &limits);

// No term, or the constant alone.
bool HoldsNoVariable(const Poly &poly);

// Whether the estimated range of the left-hand side meets the condition
// everywhere; a constraint without a range never does.
bool AlwaysSatisfied(const Constraint &constraint);

// std::invalid_argument when a constraint's left-hand side has another
// variable allocator than the objective (or than the first constraint that
// has one, when the objective has none).
void CheckOneAllocator(const Poly &objective, const ConstraintList &constraints);

// In this order: TrivialModelError (naming `client_name`) when no variable
// is left to decide; std::invalid_argument `degree_message` for an objective
// beyond `objective_limits`; then CheckOneAllocator.
void CheckRequestModel(const Poly &objective, const ConstraintList &constraints, const DegreeArray &objective_limits,
                       std::string_view client_name, std::string_view degree_message);

}  // namespace detail
}  // namespace libzel
