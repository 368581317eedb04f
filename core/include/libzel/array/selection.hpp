// Selecting elements: the positions of the non-zero ones, and NumPy's
// three-operand where.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"

namespace libzel {

// One index list per axis (one list for a 0-d array, which counts as one
// element along one axis); an element is zero when it compares equal to 0.
std::vector<std::vector<std::uint64_t>> NonzeroIndices(const PolyArray &array);

// A `where` operand: polynomials, or numbers read as doubles where selected.
using WhereOperand = std::variant<PolyArray, NumArrayVariant>;

// The three operands broadcast to one shape; each result element a copy of
// x's element where the condition holds, else of y's (numbers become
// constants). std::invalid_argument "operands could not be broadcast
// together with shapes {} {} {} " naming the three shapes as given.
PolyArray Where(const NumArray<Bool8> &condition, const WhereOperand &x, const WhereOperand &y);

// "()", "(3,)" or "(2,3)".
std::string FormatShape(const std::vector<std::size_t> &shape);

}  // namespace libzel
