// Help texts of Constraint, ConstraintList and the constraint functions.
#pragma once

#include "docstring/docstring.hpp"
#include "enumeration/enum_docs.hpp"
#include "libzel/constraint/penalty_formulation.hpp"

namespace vantrel::detail {

struct ConstraintDocs {
    docstring init_bounds, init_eq, init_le, init_ge;
    docstring weight, label, penalty, conditional;
    docstring is_satisfied_values, is_satisfied_mapping;
    docstring add, eq, ne, mul, imul, truediv, itruediv;
};

struct ConstraintListDocs {
    docstring len, add, iadd, eq, ne, mul, imul, truediv, itruediv;
    docstring deepcopy, getitem, setitem, append, extend, insert, remove, pop, copy, clear, count;
    docstring index_value, index_start, reverse;
};

// The scalar form of each factory carries the full text; both array forms
// share one record of their own parameter texts.
struct ConstraintFunctionDocs {
    docstring equal_to, equal_to_array, one_hot, one_hot_array;
    docstring less_equal, less_equal_array, greater_equal, greater_equal_array;
    docstring clamp, clamp_array, domain_wall;
};

extern const EnumDocs<libzel::PenaltyFormulation> penalty_formulation_docs;
extern const ConstraintDocs constraint_docs;
extern const ConstraintListDocs constraint_list_docs;
extern const ConstraintFunctionDocs constraint_function_docs;

}  // namespace vantrel::detail
