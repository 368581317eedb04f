// Help texts of the module functions sum, einsum, matmul and dot; a later
// overload repeats only what its own block shows.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ArrayFunctionDocs {
    docstring array_sum, array_sum_repeated, sequence_sum, constraint_sum, deprecated_sum;
    docstring mapped_sum, mapped_sum_repeated;
    docstring einsum, matmul, dot, dot_repeated;
};

extern const ArrayFunctionDocs array_function_docs;

}  // namespace vantrel::detail
