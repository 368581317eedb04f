// The element-wise operators between arrays of polynomials, and between an
// array and a single polynomial or number.
#pragma once

#include "vantrel/array/polyarray.hpp"

namespace libzel {

struct PolyArrayKernels {
    // The left operand is the left operand of every element sum.
    static PolyArray Add(const PolyArray &a, const Poly &x);
    static PolyArray Add(const Poly &x, const PolyArray &a);
    static PolyArray Add(const PolyArray &a, double x);
    static PolyArray Add(const PolyArray &a, const PolyArray &b);

    static void AddInPlace(PolyArray &a, const Poly &x);
    static void AddInPlace(PolyArray &a, double x);
    static void AddInPlace(PolyArray &a, const PolyArray &b);
};

}  // namespace libzel
