// What the Leap hybrid clients decide before any Python object is made: the
// degrees they accept, the model checks of the constrained-model client, the
// senses a constraint is sent with, and the dimod names and default bounds
// of each variable type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {

class Constraint;
class Poly;

namespace detail {

// Per variable type (Binary, Ising, Integer, Real): the hybrid sampler takes
// a binary quadratic polynomial; the constrained-model sampler takes Integer
// variables up to quadratic terms and Real variables in linear terms only.
inline constexpr DegreeArray kHybridDegreeLimits{2, 2, 0, 0};
inline constexpr DegreeArray kConstrainedModelDegreeLimits{2, 2, 2, 1};

// The dimod variable type of each VariableType, with the lower bound a
// variable without one is declared with (its upper bound is then None).
struct DimodVariableType {
    std::string_view name;
    double default_lower_bound;
};
inline constexpr std::array<DimodVariableType, kVariableTypeCount> kDimodVariableTypes{{
    {"BINARY", 0.0},
    {"SPIN", 0.0},
    {"INTEGER", -9007199254740991.0},  // -(2^53 - 1)
    {"REAL", -1e30},
}};

inline const DimodVariableType &GetDimodVariableType(VariableType type) {
    return kDimodVariableTypes[static_cast<std::size_t>(type)];
}

// The two limit arrays above as the solve road's acceptable degrees: the
// hybrid sampler takes no constraint, the constrained-model sampler takes
// constraints of its objective's degrees.
AcceptableDegrees GetHybridAcceptableDegrees();
AcceptableDegrees GetConstrainedModelAcceptableDegrees();

// The checks of the constrained-model road, in order: a model that leaves
// nothing to decide (TrivialModelError), an objective beyond
// kConstrainedModelDegreeLimits, left-hand sides over another allocator.
void CheckConstrainedModel(const Poly &objective, const ConstraintList &constraints);

// The checks of a constrained-model solve given an objective alone.
void CheckConstrainedObjective(const Poly &objective);

// How one constraint reaches the constrained model: `count` sent
// constraints (sense and right-hand side), or none when it is folded into
// the objective as its weighted penalty (its left-hand side is beyond the
// degree limits). A strict relation within the limits throws
// std::invalid_argument "Unsupported constraint operator".
struct SentConstraints {
    std::size_t count = 0;
    std::array<std::pair<std::string_view, double>, 2> sent{};
};
SentConstraints GetSentConstraints(const Constraint &constraint);

}  // namespace detail
}  // namespace libzel
