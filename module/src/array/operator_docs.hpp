// Help texts shared by the operator families of PolyArray.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel {

// __add__, __radd__, __sub__, __rsub__, __mul__, __rmul__, __truediv__.
extern const docstring polyarray_arithmetic_doc;
// __iadd__, __isub__, __imul__.
extern const docstring polyarray_inplace_arithmetic_doc;

}  // namespace vantrel
