// Help texts of the model layer.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct AcceptableDegreesDocs {
    docstring init, objective, equality_constraints, inequality_constraints, str, repr;
};

extern const AcceptableDegreesDocs acceptable_degrees_docs;

}  // namespace vantrel::detail
