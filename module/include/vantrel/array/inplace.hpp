// In-place updates of an array by an element-wise expression.
//
// NumPy's semantics hold for every in-place operator: the result is as if
// every operand were read before any element is written. An operand of the
// target's exact shape is applied element by element in place; any other
// shape goes through AssignInPlace, which computes the whole result first
// and may only prepend axes of extent 1 to the target's shape (an array's
// element count never changes).
//
// Aliasing: a polynomial operand inside the target's buffer is copied once
// before the loop; an overlapping array operand goes through a temporary
// unless it addresses the same elements in the same order (a += a).
#pragma once

#include <xtensor/xfunction.hpp>
#include <xtensor/xscalar.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/array/elementwise.hpp"
#include "vantrel/array/storage_range.hpp"

namespace libzel {

namespace detail {

template <typename T>
struct IsScalarClosure : std::false_type {};
template <typename T>
struct IsScalarClosure<xt::xscalar<T>> : std::true_type {};

template <typename Closure>
bool OverlapsRange(const Closure &operand, const MemoryRange &range) noexcept {
    using Operand = std::remove_cvref_t<Closure>;
    if constexpr (IsScalarClosure<Operand>::value) {
        return range.Contains(&operand());
    } else {
        return MemoryRangeOf(operand).Intersects(range);
    }
}

// Same elements in the same order: same first element and same strides.
template <typename A, typename B>
bool SameElements(const A &a, const B &b) noexcept {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(*a.data())>, std::remove_cvref_t<decltype(*b.data())>>) {
        return false;
    } else {
        if (a.data() != b.data() || a.dimension() != b.dimension()) return false;
        for (std::size_t d = 0; d < a.dimension(); ++d) {
            if (a.shape()[d] != b.shape()[d]) return false;
            if (a.shape()[d] > 1 && a.strides()[d] != b.strides()[d]) return false;
        }
        return true;
    }
}

template <typename A, typename B>
bool SameShape(const A &a, const B &b) noexcept {
    return a.dimension() == b.dimension() && std::equal(a.shape().begin(), a.shape().end(), b.shape().begin());
}

// Gives the target the broadcast shape, which holds as many elements: axes
// of extent 1 in front of a non-empty target, any empty shape otherwise.
template <typename Shape>
void AdoptShape(PolyArray &target, const Shape &shape) {
    if (std::equal(shape.begin(), shape.end(), target.shape().begin(), target.shape().end())) return;
    PolyArray::shape_type new_shape(shape.begin(), shape.end());
    PolyArray::strides_type new_strides(new_shape.size(), 0);
    const std::size_t added = new_shape.size() - std::min(new_shape.size(), target.dimension());
    if (target.size() != 0) {
        std::copy(target.strides().begin(), target.strides().end(), new_strides.begin() + added);
    }
    target.resize(std::move(new_shape), new_strides);
}

[[noreturn]] inline void ThrowNotResizeable() { throw std::runtime_error("xbuffer_storage not resizeable"); }

}  // namespace detail

// Writes the expression, whose first operand is the target itself (or any
// other set of operands), into the target with broadcasting.
template <typename F, typename... CT>
void AssignInPlace(PolyArray &target, const xt::xfunction<F, CT...> &expression) {
    const MemoryRange range = MemoryRangeOf(target);
    const auto &shape = expression.shape();  // xt::broadcast_error before anything changes
    const std::size_t n = ElementCount(expression);

    bool overlap = false;
    if (!range.empty && n != 0) {
        std::apply([&](const auto &...operands) { overlap = (detail::OverlapsRange(operands, range) || ...); },
                   expression.arguments());
    }
    if (!overlap) {
        if (n != target.size()) detail::ThrowNotResizeable();
        detail::AdoptShape(target, shape);
        auto out = target.begin();
        ForEachElement(expression, n, [&out](std::size_t, auto &&element) {
            *out = std::move(element);
            ++out;
        });
        return;
    }

    PolyArray result = CreatePolyArray(expression);
    if (n != target.size()) detail::ThrowNotResizeable();
    detail::AdoptShape(target, shape);
    const Poly *in = result.data();
    for (Poly &element : target) element = std::move(*in++);
}

// target[i] op= operand[i] for an operand of the target's exact shape.
template <typename Op, typename Operand>
void UpdateSameShape(PolyArray &target, const Operand &operand, Op op) {
    if constexpr (std::is_same_v<Operand, PolyArray>) {
        if (!detail::SameElements(target, operand) && MemoryRangeOf(operand).Intersects(MemoryRangeOf(target))) {
            const PolyArray before = CopyPolyArray(operand, false);
            UpdateSameShape(target, before, op);
            return;
        }
    }
    auto in = operand.cbegin();
    for (Poly &element : target) {
        op.Update(element, *in);
        ++in;
    }
}

// target[i] op= x for every element.
template <typename Op>
void UpdateWithPoly(PolyArray &target, const Poly &x, Op op) {
    if (MemoryRangeOf(target).Contains(&x)) {
        const Poly before(x);
        for (Poly &element : target) op.Update(element, before);
        return;
    }
    for (Poly &element : target) op.Update(element, x);
}

template <typename Op>
void UpdateWithNumber(PolyArray &target, double x, Op op) {
    for (Poly &element : target) op.Update(element, x);
}

// The in-place operator of a family with an array-like operand: in place
// for the target's exact shape, else through AssignInPlace.
template <typename Op, typename Operand>
void UpdateInPlace(PolyArray &target, const Operand &operand, Op op) {
    if (detail::SameShape(target, operand)) {
        UpdateSameShape(target, operand, op);
    } else {
        AssignInPlace(target, MakeExpression(op, target, operand));
    }
}

}  // namespace libzel
