// The element-wise operators of arrays of polynomials.
//
// One template serves every operator family and every operand kind: an
// element operation (element_ops.hpp) applied over the broadcast shape of
// two operands, each a PolyArray, a NumArray<T>, a Poly or a number
// (double). The template is compiled in the library, explicitly
// instantiated for the pairs listed below (one unit per NumPy element
// type), so callers need neither its body nor xtensor.
//
// Errors: std::invalid_argument "operands could not be broadcast together"
// for shapes that do not broadcast; std::overflow_error or ArrayTooLarge for
// a result too large; std::runtime_error "xbuffer_storage not resizeable"
// for an in-place update that would change the target's element count.
#pragma once

#include <cstdint>

#include "libzel/array/element_ops.hpp"
#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"

namespace libzel {

// A new array: left op right at each position of the broadcast shape.
template <typename Op, typename Left, typename Right>
PolyArray ApplyElementwise(const Left &left, const Right &right);

// target op= operand, with NumPy's in-place semantics (see inplace.hpp).
template <typename Op, typename Operand>
void UpdateElementwise(PolyArray &target, const Operand &operand);

// The pairs each NumPy element type is compiled for.
#define LIBZEL_NUMBER_KERNELS(PREFIX, T)                                                     \
    PREFIX template PolyArray ApplyElementwise<Plus>(const PolyArray &, const NumArray<T> &); \
    PREFIX template PolyArray ApplyElementwise<Plus>(const NumArray<T> &, const PolyArray &); \
    PREFIX template void UpdateElementwise<Plus>(PolyArray &, const NumArray<T> &);           \
    PREFIX template PolyArray ApplyElementwise<Scale>(const Poly &, const NumArray<T> &);     \
    PREFIX template PolyArray ApplyElementwise<Scale>(const NumArray<T> &, const Poly &);     \
    PREFIX template PolyArray ApplyElementwise<DivideByNumber>(const Poly &, const NumArray<T> &)

// Pairs of arrays of polynomials, single polynomials and numbers.
#define LIBZEL_POLY_KERNELS(PREFIX)                                                          \
    PREFIX template PolyArray ApplyElementwise<Plus>(const PolyArray &, const PolyArray &);   \
    PREFIX template PolyArray ApplyElementwise<Plus>(const PolyArray &, const Poly &);        \
    PREFIX template PolyArray ApplyElementwise<Plus>(const Poly &, const PolyArray &);        \
    PREFIX template PolyArray ApplyElementwise<Plus>(const PolyArray &, const double &);      \
    PREFIX template PolyArray ApplyElementwise<Plus>(const double &, const PolyArray &);      \
    PREFIX template void UpdateElementwise<Plus>(PolyArray &, const PolyArray &);             \
    PREFIX template void UpdateElementwise<Plus>(PolyArray &, const Poly &);                  \
    PREFIX template void UpdateElementwise<Plus>(PolyArray &, const double &)

// A polynomial with a Boolean mask, in both orders.
#define LIBZEL_MASK_KERNELS(PREFIX, Op)                                                      \
    PREFIX template PolyArray ApplyElementwise<Op>(const Poly &, const NumArray<Bool8> &);    \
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
LIBZEL_MASK_KERNELS(extern, AndMask);
LIBZEL_MASK_KERNELS(extern, OrMask);
LIBZEL_MASK_KERNELS(extern, XorMask);

}  // namespace libzel
