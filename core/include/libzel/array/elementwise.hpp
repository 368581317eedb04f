// The element-wise operators of arrays of polynomials.
//
// One template serves every operator family and every operand kind: an
// element operation (element_ops.hpp) applied over the broadcast shape of
// two operands, each a PolyArray, a NumArray<T>, a Poly, a number (double)
// or a truth value (Bool8). The template is compiled in the library,
// explicitly instantiated for the pairs listed below (one unit per NumPy
// element type), so callers need neither its body nor xtensor. Its results
// are new row-major arrays that share no element with the operands: arrays
// of polynomials, or of bools for the comparisons.
//
// The products and quotients of an array with a single value (a Poly, a
// double, or a 0-d NumArray) are also the dot product with an operand
// without dimensions.
//
// Errors: std::invalid_argument "operands could not be broadcast together"
// for shapes that do not broadcast; std::overflow_error or ArrayTooLarge for
// a result too large; std::runtime_error "xbuffer_storage not resizeable"
// for an in-place update that would change the target's element count.
#pragma once

#include <cstdint>

#include "libzel/array/element_ops.hpp"
#include "libzel/array/num_array.hpp"
#include "libzel/array/numeric_array.hpp"
#include "libzel/array/poly_array.hpp"

namespace libzel {

template <typename Op>
struct ElementwiseResultOf {
    using type = PolyArray;
};
template <>
struct ElementwiseResultOf<Equal> {
    using type = NumericArray<bool>;
};
template <>
struct ElementwiseResultOf<NotEqual> {
    using type = NumericArray<bool>;
};
template <typename Op>
using ElementwiseResult = typename ElementwiseResultOf<Op>::type;

// A new array: left op right at each position of the broadcast shape.
template <typename Op, typename Left, typename Right>
ElementwiseResult<Op> ApplyElementwise(const Left &left, const Right &right);

// target op= operand, with NumPy's in-place semantics (see inplace.hpp).
template <typename Op, typename Operand>
void UpdateElementwise(PolyArray &target, const Operand &operand);

// A new array of f(element) for each element, in row-major order.
template <typename F>
PolyArray MapElements(const PolyArray &array, F &&f) {
    PolyArray result = CreatePolyArray(array.shape());
    Poly *out = result.data();  // fresh and row-major
    for (const Poly &element : array) *out++ = f(element);
    return result;
}

// Each element replaced by f(element), in row-major order; a failure keeps
// the elements already replaced.
template <typename F>
void ReplaceElements(PolyArray &array, F &&f) {
    for (Poly &element : array) element = f(element);
}

// The pairs each NumPy element type is compiled for: with arrays of
// polynomials, and with a single polynomial (Poly's operators).
#define LIBZEL_NUMBER_KERNELS(PREFIX, T)                                                                 \
    LIBZEL_NUMBER_ARITHMETIC(PREFIX, Plus, T);                                                           \
    LIBZEL_NUMBER_ARITHMETIC(PREFIX, Minus, T);                                                          \
    LIBZEL_NUMBER_ARITHMETIC(PREFIX, Times, T);                                                          \
    PREFIX template PolyArray ApplyElementwise<DivideByNumber>(const PolyArray &, const NumArray<T> &);  \
    PREFIX template void UpdateElementwise<DivideByNumber>(PolyArray &, const NumArray<T> &);            \
    PREFIX template PolyArray ApplyElementwise<DivideByNumber>(const Poly &, const NumArray<T> &);       \
    PREFIX template NumericArray<bool> ApplyElementwise<Equal>(const PolyArray &, const NumArray<T> &);  \
    PREFIX template NumericArray<bool> ApplyElementwise<NotEqual>(const PolyArray &, const NumArray<T> &)

#define LIBZEL_NUMBER_ARITHMETIC(PREFIX, Op, T)                                             \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const NumArray<T> &); \
    PREFIX template PolyArray ApplyElementwise<Op>(const NumArray<T> &, const PolyArray &); \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const NumArray<T> &);           \
    PREFIX template PolyArray ApplyElementwise<Op>(const Poly &, const NumArray<T> &);      \
    PREFIX template PolyArray ApplyElementwise<Op>(const NumArray<T> &, const Poly &)

// Pairs of arrays of polynomials, single polynomials and numbers.
#define LIBZEL_POLY_KERNELS(PREFIX)                                                                   \
    LIBZEL_POLY_ARITHMETIC(PREFIX, Plus);                                                             \
    LIBZEL_POLY_ARITHMETIC(PREFIX, Minus);                                                            \
    LIBZEL_POLY_ARITHMETIC(PREFIX, Times);                                                            \
    PREFIX template PolyArray ApplyElementwise<DivideByNumber>(const PolyArray &, const double &);     \
    PREFIX template void UpdateElementwise<DivideByNumber>(PolyArray &, const double &);               \
    LIBZEL_POLY_COMPARISON(PREFIX, Equal);                                                            \
    LIBZEL_POLY_COMPARISON(PREFIX, NotEqual)

#define LIBZEL_POLY_ARITHMETIC(PREFIX, Op)                                                \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const PolyArray &); \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const Poly &);      \
    PREFIX template PolyArray ApplyElementwise<Op>(const Poly &, const PolyArray &);      \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const double &);    \
    PREFIX template PolyArray ApplyElementwise<Op>(const double &, const PolyArray &);    \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const PolyArray &);           \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const Poly &);                \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const double &)

#define LIBZEL_POLY_COMPARISON(PREFIX, Op)                                                         \
    PREFIX template NumericArray<bool> ApplyElementwise<Op>(const PolyArray &, const PolyArray &); \
    PREFIX template NumericArray<bool> ApplyElementwise<Op>(const PolyArray &, const Poly &);      \
    PREFIX template NumericArray<bool> ApplyElementwise<Op>(const PolyArray &, const double &)

// The logical operators: an array with a polynomial or a truth value in
// either order, and two arrays (AND of two arrays is Times).
#define LIBZEL_LOGIC_KERNELS(PREFIX, Op)                                                  \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const Poly &);      \
    PREFIX template PolyArray ApplyElementwise<Op>(const Poly &, const PolyArray &);      \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const Poly &);                \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const Bool8 &);     \
    PREFIX template PolyArray ApplyElementwise<Op>(const Bool8 &, const PolyArray &);     \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const Bool8 &)

#define LIBZEL_LOGIC_ARRAY_KERNELS(PREFIX, Op)                                            \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const PolyArray &); \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const PolyArray &)

// Boolean masks (NumPy bool arrays and lists of bools) with arrays of
// polynomials and with a single polynomial, in both orders.
#define LIBZEL_MASK_KERNELS(PREFIX, Op)                                                          \
    PREFIX template PolyArray ApplyElementwise<Op>(const PolyArray &, const NumArray<Bool8> &); \
    PREFIX template PolyArray ApplyElementwise<Op>(const NumArray<Bool8> &, const PolyArray &); \
    PREFIX template void UpdateElementwise<Op>(PolyArray &, const NumArray<Bool8> &);           \
    PREFIX template PolyArray ApplyElementwise<Op>(const Poly &, const NumArray<Bool8> &);      \
    PREFIX template PolyArray ApplyElementwise<Op>(const NumArray<Bool8> &, const Poly &)

LIBZEL_NUMBER_KERNELS(extern, std::int64_t);
LIBZEL_NUMBER_KERNELS(extern, std::int32_t);
LIBZEL_NUMBER_KERNELS(extern, std::int16_t);
LIBZEL_NUMBER_KERNELS(extern, std::int8_t);
LIBZEL_NUMBER_KERNELS(extern, std::uint64_t);
LIBZEL_NUMBER_KERNELS(extern, std::uint32_t);
LIBZEL_NUMBER_KERNELS(extern, std::uint16_t);
LIBZEL_NUMBER_KERNELS(extern, std::uint8_t);
LIBZEL_NUMBER_KERNELS(extern, Bool8);
LIBZEL_NUMBER_KERNELS(extern, double);
LIBZEL_NUMBER_KERNELS(extern, float);
LIBZEL_POLY_KERNELS(extern);
LIBZEL_LOGIC_KERNELS(extern, And);
LIBZEL_LOGIC_KERNELS(extern, Or);
LIBZEL_LOGIC_KERNELS(extern, Xor);
LIBZEL_LOGIC_ARRAY_KERNELS(extern, Or);
LIBZEL_LOGIC_ARRAY_KERNELS(extern, Xor);
LIBZEL_MASK_KERNELS(extern, And);
LIBZEL_MASK_KERNELS(extern, Or);
LIBZEL_MASK_KERNELS(extern, Xor);

}  // namespace libzel
