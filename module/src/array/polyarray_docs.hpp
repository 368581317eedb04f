// Help texts of PolyArray, one record per bound member (overloads after the
// first have their own), in the order the members are listed on the class.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct PolyArrayDocs {
    docstring arithmetic, inplace_arithmetic, matmul;
    docstring comparison, unary, logic, inplace_logic, number_cast;
    docstring getitem, setitem, dunder_copy, iter, iterator_next, len, repr_latex;
    docstring size, ndim, flat, shape;
    docstring T, view, transpose, transpose_varargs, swapaxes, diagonal, fill, flatten, roll;
    docstring repeat, repeat_axis, reshape, reshape_varargs, sum, sum_axis, take;
    docstring nonzero, evaluate, evaluate_default, evaluate_symbolic, decode, decode_default, decode_symbolic;
    docstring substitute;
    docstring copy, ravel, to_list, tolist, to_numpy, tonumpy;
    docstring where;
};

extern const PolyArrayDocs polyarray_docs;

}  // namespace vantrel::detail
