// Help texts of Poly.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

// Built at load in this order.
struct PolyDocs {
    docstring add, sub, rsub, mul, div, eq, ne, pos, neg, pow, ipow;
    docstring and_, or_, xor_, not_, len, bool_, int_, float_, index, iter;
    docstring id, type, name, lower_bound, upper_bound, as_variable, variables;
    docstring evaluate1, evaluate2, evaluate3, decode, substitute;
    docstring is_number, is_variable, is_linear, is_quadratic, degree, as_dict, asdict;
};

extern const PolyDocs poly_docs;

}  // namespace vantrel::detail
