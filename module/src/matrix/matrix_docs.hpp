// Help texts of Matrix.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct MatrixDocs {
    docstring str, repr, latex, quadratic, linear, constant, variable_array, to_poly, add, evaluate,
        evaluate_default;
};

extern const MatrixDocs matrix_docs;

}  // namespace vantrel::detail
