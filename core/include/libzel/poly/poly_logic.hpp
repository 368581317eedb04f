// Logical operators of polynomials, meaningful for polynomials that take the
// values 0 and 1: AND is a*b, OR a + b - a*b, XOR a + b - 2*a*b, NOT 1 - a.
// Nothing checks the variable types or the values. A bool operand keeps the
// polynomial's allocator, so `p & false` is still bound to p's variables, and
// gives the polynomial itself or a constant:
//   p & true = p,  p & false = 0,  p | true = 1,  p | false = p,
//   p ^ false = p, p ^ true = ~p; the bool may stand on either side.
#pragma once

#include "libzel/poly/poly.hpp"

namespace libzel {

Poly operator&(const Poly &a, const Poly &b);
Poly operator|(const Poly &a, const Poly &b);
Poly operator^(const Poly &a, const Poly &b);
Poly operator~(const Poly &a);

Poly operator&(const Poly &a, bool b);
Poly operator&(bool a, const Poly &b);
Poly operator|(const Poly &a, bool b);
Poly operator|(bool a, const Poly &b);
Poly operator^(const Poly &a, bool b);
Poly operator^(bool a, const Poly &b);

// The in-place forms leave `a` unchanged when the product fails.
Poly &operator&=(Poly &a, const Poly &b);
Poly &operator|=(Poly &a, const Poly &b);
Poly &operator^=(Poly &a, const Poly &b);
Poly &operator&=(Poly &a, bool b);
Poly &operator|=(Poly &a, bool b);
Poly &operator^=(Poly &a, bool b);

// No terms, or only the constant term within 1e-10 of 1.
bool IsConstantZeroOrOne(const Poly &p);

}  // namespace libzel
