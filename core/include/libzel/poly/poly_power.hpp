// Squares and powers of polynomials, built through PolyBuilder.
#pragma once

#include <cstdint>

#include "libzel/poly/poly.hpp"

namespace libzel {

// p*p with each unordered pair of terms multiplied once and counted twice.
Poly Square(const Poly &p);

// p to a non-negative power; 0 gives the constant 1 without allocator, 1 a
// copy of p and 2 its Square. A higher power is a copy of p multiplied in
// place by p, exponent - 1 times, term order and rounding included, while
// those products are estimated to stay within about a second; past that it
// takes whichever road the base's shape makes cheapest (the multinomial
// expansion, repeated squaring or those products), whose result agrees
// within rounding.
Poly Pow(const Poly &p, std::uint64_t exponent);

}  // namespace libzel
