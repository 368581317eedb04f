// The constraint layer in Python: PenaltyFormulation, Constraint,
// ConstraintList and the constraint functions, in this order (the functions'
// defaults are PenaltyFormulation members).
#include "constraint/constraint_bindings.hpp"
#include "registration.hpp"

namespace vantrel {

void register_constraints(nanobind::module_ &m) {
    detail::BindPenaltyFormulation(m);
    detail::BindConstraint(m);
    detail::BindConstraintList(m);
    detail::BindConstraintFunctions(m);
}

}  // namespace vantrel
