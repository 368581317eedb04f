// The element-wise template for operands that are arrays of polynomials,
// single polynomials or numbers.
#include "vantrel/array/element_ops.hpp"
#include "vantrel/array/elementwise.hpp"
#include "vantrel/array/inplace.hpp"
#include "vantrel/array/polyarray_kernels.hpp"

namespace libzel {

// Adds a polynomial, a number or a second array to an array of polynomials. The Add overloads
// describe the sum as an expression and let CreatePolyArray build a new array from it, while the
// AddInPlace overloads hand the same Plus operation to an update helper that works on the left
// operand.
PolyArray PolyArrayKernels::Add(const PolyArray &a, const Poly &x) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, a, ScalarOf(x)));
}

PolyArray PolyArrayKernels::Add(const Poly &x, const PolyArray &a) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, ScalarOf(x), a));
}

PolyArray PolyArrayKernels::Add(const PolyArray &a, double x) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, a, ScalarOf(x)));
}

PolyArray PolyArrayKernels::Add(const PolyArray &a, const PolyArray &b) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, a, b));
}

// The kind of right operand picks the helper: UpdateWithPoly, UpdateWithNumber or UpdateInPlace.
// Nothing is returned, as the result lands in a.
void PolyArrayKernels::AddInPlace(PolyArray &a, const Poly &x) { UpdateWithPoly(a, x, detail::Plus{}); }

void PolyArrayKernels::AddInPlace(PolyArray &a, double x) { UpdateWithNumber(a, x, detail::Plus{}); }

void PolyArrayKernels::AddInPlace(PolyArray &a, const PolyArray &b) { UpdateInPlace(a, b, detail::Plus{}); }

}  // namespace libzel
