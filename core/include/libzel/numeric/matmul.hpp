// NumPy's matmul and dot between arrays of polynomials and arrays of numbers.
//
// The products are formed by einsum for now: one entry per function, so a
// dedicated per-element-type kernel can take its place without touching the
// callers.
#pragma once

#include <variant>

#include "libzel/numeric/einsum.hpp"

namespace libzel {

// (n?,k),(k,m?)->(n?,m?) with broadcast batch axes; a Poly for two 1-D
// operands. std::invalid_argument with NumPy's matmul messages, and "Invalid
// operand shapes" for batch axes that do not broadcast.
std::variant<Poly, PolyArray> MatMul(const EinsumOperand &a, const EinsumOperand &b);
// NumPy's dot: products of 0-d operands, inner products of 1-D ones, else the
// sum over a's last axis and b's second-to-last (b's only axis when 1-D).
std::variant<Poly, PolyArray> Dot(const EinsumOperand &a, const EinsumOperand &b);

}  // namespace libzel
