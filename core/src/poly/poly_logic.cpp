/*
 * Logical operators on polynomials, written as arithmetic that agrees with logic wherever both
 * operands evaluate to 0 or 1: a & b is a * b, a | b is a + b - a * b, and a ^ b is a + b - 2 * a
 * * b. A plain bool operand needs no product and selects a constant, the polynomial itself or its
 * complement.
 */
#include "libzel/poly/poly_logic.hpp"

#include <utility>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/tolerance.hpp"

namespace libzel {

Poly operator&(const Poly &a, const Poly &b) { return a * b; }

Poly operator|(const Poly &a, const Poly &b) {
    Poly product = a * b;
    Poly sum = a + b;
    sum -= std::move(product);
    return sum;
}

Poly operator^(const Poly &a, const Poly &b) {
    Poly twice(a);
    twice *= 2.0;
    twice *= b;
    Poly sum = a + b;
    sum -= std::move(twice);
    return sum;
}

// 1 - a
Poly operator~(const Poly &a) {
    Poly t = -a;
    t += 1.0;
    return t;
}

Poly operator&(const Poly &a, bool b) { return b ? a : Poly(a.allocator(), 0.0); }

Poly operator&(bool a, const Poly &b) { return b & a; }

Poly operator|(const Poly &a, bool b) { return b ? Poly(a.allocator(), 1.0) : a; }

Poly operator|(bool a, const Poly &b) { return b | a; }

Poly operator^(const Poly &a, bool b) { return b ? ~a : a; }

Poly operator^(bool a, const Poly &b) { return b ^ a; }

Poly &operator&=(Poly &a, const Poly &b) { return a *= b; }

// a + (1 - a) * b: the product is finished before `a` changes.
Poly &operator|=(Poly &a, const Poly &b) {
    Poly t = ~a;
    t *= b;
    a += std::move(t);
    return a;
}

// a + (1 - 2a) * b
Poly &operator^=(Poly &a, const Poly &b) {
    Poly t(a);
    t *= 2.0;
    Poly q = 1.0 - std::move(t);
    // At a = 1 and b = 1, q is -1 and the result 1 - 1 = 0. Since a is still unchanged here, b may
    // be the same object.
    q *= b;
    a += std::move(q);
    return a;
}

Poly &operator&=(Poly &a, bool b) {
    if (!b) a = Poly(a.allocator(), 0.0);
    return a;
}

Poly &operator|=(Poly &a, bool b) {
    if (b) a = Poly(a.allocator(), 1.0);
    return a;
}

Poly &operator^=(Poly &a, bool b) {
    if (b) a = ~a;
    return a;
}

bool IsConstantZeroOrOne(const Poly &p) {
    if (p.size() == 0) return true;
    if (p.size() != 1) return false;
    // Exactly one term is left at this point, so there is a front term to read.
    const auto [key, c] = p.FrontTerm();
    return key.empty() && IsNear(c, 1.0);
}

}  // namespace libzel
