// NumPy's matmul and dot between arrays of polynomials, and between an array
// of polynomials and an array of numbers of any NumPy element type, in
// either order.
//
// One template serves every pair: each result element is a sum of products
// of a left and a right element, built in one pass of a PolyBuilder. The
// template is compiled in the library and explicitly instantiated below (one
// unit per NumPy element type), so callers need neither its body nor the
// builder.
//
// Invariants:
// 1. Operands are only read, through their own shapes and strides (views,
//    transposes, steps and broadcast axes as they stand); the result shares
//    nothing with them.
// 2. Every number enters as the double NumberToDouble gives (a nonzero bool
//    byte is 1.0); nothing is computed in integers, so nothing wraps. A
//    number within 1e-10 of zero adds no term.
// 3. Every variable of the polynomial operands belongs to one allocator;
//    this is checked over all elements before any element is built.
// 4. Each result element is built by one thread from its pairs in ascending
//    order of the summed index, so the result does not depend on the thread
//    count.
//
// Errors (std::invalid_argument): NumPy's matmul messages for 0-d operands
// and mismatched core dimensions, "Invalid operand shapes" for batch axes
// that do not broadcast, dot's "shapes (..) and (..) not aligned: ..." (the
// right operand's extent first), and the allocator mismatch; a result too
// large fails with std::overflow_error or ArrayTooLarge.
#pragma once

#include <cstdint>
#include <variant>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

// (n?,k),(k,m?)->(n?,m?) with broadcast batch axes; a Poly for two 1-D
// operands, else a new row-major array. Left and Right are PolyArray or
// NumArray<T>, at least one of them a PolyArray.
template <typename Left, typename Right>
std::variant<Poly, PolyArray> MatMul(const Left &a, const Right &b);

// NumPy's dot: the element-wise product when an operand is 0-d (a Poly when
// both are), the inner product of two 1-D operands, else the sum over a's
// last axis and b's second-to-last (b's only axis when it is 1-D), with a's
// leading axes and then b's in the result.
template <typename Left, typename Right>
std::variant<Poly, PolyArray> Dot(const Left &a, const Right &b);

#define LIBZEL_MATRIX_PRODUCTS(PREFIX, Left, Right)                                            \
    PREFIX template std::variant<Poly, PolyArray> MatMul(const Left &, const Right &);         \
    PREFIX template std::variant<Poly, PolyArray> Dot(const Left &, const Right &)

// The four products of one NumPy element type: both functions, both orders.
#define LIBZEL_NUMBER_MATRIX_PRODUCTS(PREFIX, T)              \
    LIBZEL_MATRIX_PRODUCTS(PREFIX, PolyArray, NumArray<T>);   \
    LIBZEL_MATRIX_PRODUCTS(PREFIX, NumArray<T>, PolyArray)

#define LIBZEL_EXTERN_NUMBER_MATRIX_PRODUCTS(T) LIBZEL_NUMBER_MATRIX_PRODUCTS(extern, T);

LIBZEL_MATRIX_PRODUCTS(extern, PolyArray, PolyArray);
LIBZEL_FOR_EACH_NUMBER_TYPE(LIBZEL_EXTERN_NUMBER_MATRIX_PRODUCTS)

}  // namespace libzel
