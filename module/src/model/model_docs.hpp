// Help texts of the model layer.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct AcceptableDegreesDocs {
    docstring init, objective, equality_constraints, inequality_constraints, str, repr;
};

struct ModelDocs {
    docstring init_empty, init_objective, init_constraint, init_objective_constraint, eq, ne, add, iadd, sub, isub,
        objective, constraints, variables, get_variables, to_intermediate_model, to_unconstrained_poly, copy, str,
        repr, latex;
};

extern const AcceptableDegreesDocs acceptable_degrees_docs;
extern const ModelDocs model_docs;

}  // namespace vantrel::detail
