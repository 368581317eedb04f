// The element-wise operator template, over xtensor.
//
// Every element-wise operator, whatever its element operation and operand
// kinds, is an xt::xfunction of the operation over two closures: arrays as
// xtensor adaptors over their elements (never copied; views read through
// their own strides), a polynomial or number wrapped in an xt::xscalar (a
// polynomial by reference). The expression caches its broadcast shape
// (NumPy's rules) and is walked with xtensor's row-major iterators, so the
// element at each position of the broadcast shape is the operation applied
// to the operands' elements there.
//
// Results go through Evaluate: the element count is checked for overflow
// and the byte count for size before anything is allocated, all elements
// are allocated at once, and each new polynomial is moved into place.
//
// This header is private to the library: no public header includes xtensor.
#pragma once

#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>
#include <xtensor/xexception.hpp>
#include <xtensor/xfunction.hpp>
#include <xtensor/xscalar.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"

// xfunction names a type for loading operands as truth values from its
// operands' element types; polynomials are never loaded so, but the type
// must exist when a polynomial meets a number.
namespace xtl {
template <typename T>
struct promote_type<libzel::Poly, T> {
    using type = libzel::Poly;
};
template <typename T>
struct promote_type<T, libzel::Poly> {
    using type = libzel::Poly;
};
template <>
struct promote_type<libzel::Poly, libzel::Poly> {
    using type = libzel::Poly;
};
}  // namespace xtl

namespace libzel::detail {

template <typename T>
using ReadAdaptor = xt::xarray_adaptor<xt::xbuffer_adaptor<const T *, xt::no_ownership, std::allocator<T>>, xt::layout_type::dynamic,
                                       std::vector<std::size_t>>;

// The xtensor side of an operand: arrays as read-only adaptors, a polynomial
// by reference, a number by value.
template <typename Array>
auto Adapt(const Array &array) {
    using T = std::remove_cvref_t<decltype(*array.data())>;
    using Adaptor = ReadAdaptor<T>;
    typename Adaptor::strides_type strides(array.strides().begin(), array.strides().end());
    return Adaptor(typename Adaptor::storage_type(array.data(), array.size()), array.shape(), strides);
}
inline xt::xscalar<const Poly &> Adapt(const Poly &p) { return xt::xscalar<const Poly &>(p); }
inline xt::xscalar<double> Adapt(double x) { return xt::xscalar<double>(x); }

template <typename Op, typename L, typename R>
auto MakeExpression(Op op, const L &left, const R &right) {
    return xt::xfunction<Op, const L &, const R &>(op, left, right);
}

// The broadcast shape's element count, checked for 64-bit overflow.
template <typename F, typename... CT>
std::size_t ElementCount(const xt::xfunction<F, CT...> &expression) {
    const auto &shape = expression.shape();
    const std::vector<std::size_t> extents(shape.begin(), shape.end());
    return CheckedElementCount(extents);
}

template <typename F, typename... CT>
PolyArray Evaluate(const xt::xfunction<F, CT...> &expression) {
    const std::size_t n = ElementCount(expression);
    const auto &shape = expression.shape();
    const std::vector<std::size_t> extents(shape.begin(), shape.end());
    PolyArray result = CreatePolyArray(AllocatePolys(n), extents);
    Poly *out = result.data();  // fresh and row-major
    if (n == 0) return result;
    auto it = expression.cbegin();
    for (std::size_t i = 0; i < n; ++i, ++it) out[i] = *it;
    return result;
}

// Runs f, reporting shapes that do not broadcast with NumPy's fixed text
// rather than xtensor's shape listing.
template <typename F>
decltype(auto) WithBroadcastCheck(F &&f) {
    try {
        return f();
    } catch (const xt::broadcast_error &) {
        throw std::invalid_argument("operands could not be broadcast together");
    }
}

}  // namespace libzel::detail
