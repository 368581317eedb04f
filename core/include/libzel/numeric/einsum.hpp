// Einstein summation over arrays of polynomials and arrays of numbers, in
// NumPy's subscript notation.
//
// Invariants:
// 1. Operands are borrowed for the call and only read; the result shares
//    nothing with them.
// 2. A letter's extent is that of the operand axes carrying it; an axis of
//    extent 1 broadcasts, and extents 0 and 1 meet at 0, so an empty operand
//    never gives a non-empty result.
// 3. Every result element is built by one thread, from its combinations in
//    row-major order of the summed letters, so the result does not depend on
//    the thread count.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

using EinsumOperand = std::variant<const NumArray<double> *, const PolyArray *>;

// A Poly when the output has no axis, else a new row-major PolyArray.
// std::invalid_argument for subscripts that do not fit the operands (NumPy's
// messages), std::overflow_error for an output too large to count.
std::variant<Poly, PolyArray> EinSumPolyArray(const std::string &subscripts,
                                              const std::vector<EinsumOperand> &operands);

}  // namespace libzel
