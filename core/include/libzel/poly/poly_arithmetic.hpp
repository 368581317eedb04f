// Arithmetic of polynomials: sums, differences, negation, products, scaling
// and division by a number. The in-place forms and negation are Poly's
// members; all are defined in poly_arithmetic.cpp.
//
// A sum whose operands both hold sparse forms stays in sparse form; products
// go through PolyBuilder. Operands of two different allocators throw
// std::invalid_argument; a polynomial without allocator (a number) takes the
// other operand's.
#pragma once

#include "libzel/poly/poly.hpp"

namespace libzel {

Poly operator+(const Poly &a, const Poly &b);
Poly operator+(const Poly &p, double value);
Poly operator-(const Poly &a, const Poly &b);
// value - p, negating `p` where it is; `p` is left empty.
Poly operator-(double value, Poly &&p);
Poly operator*(const Poly &a, const Poly &b);
Poly operator/(const Poly &a, double divisor);

}  // namespace libzel
