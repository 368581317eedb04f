// The element-wise operator template.
//
// Every element-wise operator, whatever its element operation and operand
// kinds, is an xt::xfunction of the operation over two closures: arrays by
// const reference (never copied; views read through their own strides),
// a polynomial or number wrapped in an xt::xscalar (a polynomial by
// reference). The expression caches its broadcast shape (NumPy's rules;
// xt::broadcast_error when the shapes do not fit) and is walked with
// xtensor's row-major iterators, so the element at each position of the
// broadcast shape is the operation applied to the operands' elements there.
//
// Results of polynomials go through CreatePolyArray(expression): the
// element count is checked for overflow before anything is allocated, all
// elements are allocated at once, and each new polynomial is moved into
// place. Families with other results walk the same expression with
// ForEachElement into a container of their own.
#pragma once

#include <xtensor/xfunction.hpp>
#include <xtensor/xscalar.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "vantrel/array/polyarray.hpp"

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

namespace libzel {

template <typename Op, typename L, typename R>
auto MakeExpression(Op op, L &&left, R &&right) {
    return xt::xfunction<Op, xt::const_xclosure_t<L>, xt::const_xclosure_t<R>>(op, std::forward<L>(left),
                                                                                        std::forward<R>(right));
}

// The scalar side of an expression: a polynomial by reference, a number by value.
inline xt::xscalar<const Poly &> ScalarOf(const Poly &p) { return xt::xscalar<const Poly &>(p); }
inline xt::xscalar<double> ScalarOf(double x) { return xt::xscalar<double>(x); }

// The broadcast shape's element count, checked for 64-bit overflow.
template <typename F, typename... CT>
std::size_t ElementCount(const xt::xfunction<F, CT...> &expression) {
    const auto &shape = expression.shape();
    const xt::svector<std::size_t, 4> extents(shape.begin(), shape.end());
    return CheckedElementCount(std::span<const std::size_t>(extents.data(), extents.size()));
}

// Calls sink(i, element) for the n elements in row-major order.
template <typename F, typename... CT, typename Sink>
void ForEachElement(const xt::xfunction<F, CT...> &expression, std::size_t n, Sink &&sink) {
    if (n == 0) return;
    auto it = expression.cbegin();
    for (std::size_t i = 0; i < n; ++i, ++it) sink(i, *it);
}

template <typename F, typename... CT>
PolyArray CreatePolyArray(const xt::xfunction<F, CT...> &expression) {
    const std::size_t n = ElementCount(expression);
    const auto &shape = expression.shape();
    PolyArray result = CreatePolyArray(std::make_shared<Poly[]>(n), xt::svector<std::size_t, 4>(shape.begin(), shape.end()));
    Poly *out = result.data();  // fresh and row-major
    ForEachElement(expression, n, [out](std::size_t i, auto &&element) { out[i] = std::move(element); });
    return result;
}

}  // namespace libzel
