// The element-wise operators with a NumPy operand, one kernel per element
// type. Each is the element-wise template for that type, explicitly
// instantiated once in its own translation unit (elementwise_<type>.cpp),
// so callers need neither the template nor xtensor's iteration code.
#pragma once

#include <cstdint>

#include "vantrel/array/num_array.hpp"
#include "vantrel/array/polyarray.hpp"

namespace libzel {

template <typename T>
struct NumArrayKernels {
    // PolyArray + NumArray<T>, NumArray<T> + PolyArray and the in-place sum.
    static PolyArray Add(const PolyArray &a, const NumArray<T> &n);
    static PolyArray Add(const NumArray<T> &n, const PolyArray &a);
    static void AddInPlace(PolyArray &a, const NumArray<T> &n);

    // Poly * NumArray<T>, NumArray<T> * Poly and Poly / NumArray<T>.
    static PolyArray Multiply(const Poly &p, const NumArray<T> &n);
    static PolyArray Multiply(const NumArray<T> &n, const Poly &p);
    static PolyArray Divide(const Poly &p, const NumArray<T> &n);
};

// Poly with a Boolean mask, in both operand orders.
struct BoolArrayKernels {
    static PolyArray And(const Poly &p, const NumArray<Bool8> &m);
    static PolyArray And(const NumArray<Bool8> &m, const Poly &p);
    static PolyArray Or(const Poly &p, const NumArray<Bool8> &m);
    static PolyArray Or(const NumArray<Bool8> &m, const Poly &p);
    static PolyArray Xor(const Poly &p, const NumArray<Bool8> &m);
    static PolyArray Xor(const NumArray<Bool8> &m, const Poly &p);
};

extern template struct NumArrayKernels<std::int64_t>;
extern template struct NumArrayKernels<std::int32_t>;
extern template struct NumArrayKernels<std::int16_t>;
extern template struct NumArrayKernels<std::int8_t>;
extern template struct NumArrayKernels<std::uint64_t>;
extern template struct NumArrayKernels<std::uint32_t>;
extern template struct NumArrayKernels<std::uint16_t>;
extern template struct NumArrayKernels<std::uint8_t>;
extern template struct NumArrayKernels<Bool8>;
extern template struct NumArrayKernels<double>;
extern template struct NumArrayKernels<float>;

}  // namespace libzel
