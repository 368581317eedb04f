// The element-wise kernels for NumPy bool operands, and a polynomial's
// logical operators with a Boolean mask.
#include "numarray_kernels_impl.hpp"

// Instantiates the element-wise kernels for Boolean arrays and combines one polynomial with a mask
// through and, or and xor. Each operator builds an expression from the mask and the polynomial
// wrapped by ScalarOf, and CreatePolyArray turns that expression into the returned array.
template struct libzel::NumArrayKernels<Bool8>;

namespace libzel {

PolyArray BoolArrayKernels::And(const Poly &p, const NumArray<Bool8> &m) {
    return CreatePolyArray(MakeExpression(detail::AndMask{}, ScalarOf(p), m));
}
// The mask stays the left operand here, so the expression keeps the order in which the caller
// wrote the two.
PolyArray BoolArrayKernels::And(const NumArray<Bool8> &m, const Poly &p) {
    return CreatePolyArray(MakeExpression(detail::AndMask{}, m, ScalarOf(p)));
}
PolyArray BoolArrayKernels::Or(const Poly &p, const NumArray<Bool8> &m) {
    return CreatePolyArray(MakeExpression(detail::OrMask{}, ScalarOf(p), m));
}
PolyArray BoolArrayKernels::Or(const NumArray<Bool8> &m, const Poly &p) {
    return CreatePolyArray(MakeExpression(detail::OrMask{}, m, ScalarOf(p)));
}
PolyArray BoolArrayKernels::Xor(const Poly &p, const NumArray<Bool8> &m) {
    return CreatePolyArray(MakeExpression(detail::XorMask{}, ScalarOf(p), m));
}
PolyArray BoolArrayKernels::Xor(const NumArray<Bool8> &m, const Poly &p) {
    return CreatePolyArray(MakeExpression(detail::XorMask{}, m, ScalarOf(p)));
}

}  // namespace libzel
