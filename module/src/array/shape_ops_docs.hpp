// Help texts of PolyArray's shape operations.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ShapeOpsDocs {
    docstring T, view, transpose, transpose_varargs, swapaxes, diagonal, fill, flatten, roll;
    docstring repeat, repeat_axis, reshape, reshape_varargs, sum, sum_axis, take;
};

extern const ShapeOpsDocs shape_ops_docs;

}  // namespace vantrel::detail
