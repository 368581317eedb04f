// Definitions of the per-element-type kernels; included only by the
// elementwise_<type>.cpp units, each instantiating them for one type.
#pragma once

#include "vantrel/array/element_ops.hpp"
#include "vantrel/array/elementwise.hpp"
#include "vantrel/array/inplace.hpp"
#include "vantrel/array/numarray_kernels.hpp"

namespace libzel {

// Both overloads build an expression from the operands in call order, and CreatePolyArray turns it
// into a new array, so neither operand is written.
template <typename T>
PolyArray NumArrayKernels<T>::Add(const PolyArray &a, const NumArray<T> &n) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, a, n));
}

template <typename T>
PolyArray NumArrayKernels<T>::Add(const NumArray<T> &n, const PolyArray &a) {
    return CreatePolyArray(MakeExpression(detail::Plus{}, n, a));
}

// Unlike Add, the result goes into a itself and no new array is returned; n is only read.
template <typename T>
void NumArrayKernels<T>::AddInPlace(PolyArray &a, const NumArray<T> &n) {
    UpdateInPlace(a, n, detail::Plus{});
}

// ScalarOf lets a single polynomial stand beside the array in the expression. Scale serves both
// operand orders.
template <typename T>
PolyArray NumArrayKernels<T>::Multiply(const Poly &p, const NumArray<T> &n) {
    return CreatePolyArray(MakeExpression(detail::Scale{}, ScalarOf(p), n));
}

template <typename T>
PolyArray NumArrayKernels<T>::Multiply(const NumArray<T> &n, const Poly &p) {
    return CreatePolyArray(MakeExpression(detail::Scale{}, n, ScalarOf(p)));
}

// p is the dividend and the elements of n are the divisors.
template <typename T>
PolyArray NumArrayKernels<T>::Divide(const Poly &p, const NumArray<T> &n) {
    return CreatePolyArray(MakeExpression(detail::DivideByNumber{}, ScalarOf(p), n));
}

}  // namespace libzel
