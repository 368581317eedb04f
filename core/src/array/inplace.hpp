// In-place updates of an array by an element-wise operation.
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

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_functions.hpp"
#include "libzel/array/storage_range.hpp"
#include "strided_walk.hpp"
#include "xt_expression.hpp"

namespace libzel::detail {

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

// Gives the target the broadcast shape, which holds as many elements: axes
// of extent 1 in front of a non-empty target, any empty shape otherwise.
template <typename Shape>
void AdoptShape(PolyArray &target, const Shape &shape) {
    if (std::equal(shape.begin(), shape.end(), target.shape().begin(), target.shape().end())) return;
    std::vector<std::size_t> new_shape(shape.begin(), shape.end());
    std::vector<std::ptrdiff_t> new_strides(new_shape.size(), 0);
    const std::size_t added = new_shape.size() - std::min(new_shape.size(), target.dimension());
    if (target.size() != 0) {
        std::copy(target.strides().begin(), target.strides().end(), new_strides.begin() + added);
    }
    target = PolyArray(target.owner(), target.data(), std::move(new_shape), std::move(new_strides));
}

[[noreturn]] inline void ThrowNotResizeable() { throw std::runtime_error("xbuffer_storage not resizeable"); }

// Writes target op operand into the target with broadcasting. The target is
// an operand of its own update, so a non-empty result always goes through a
// temporary.
template <typename Op, typename Operand>
void AssignInPlace(PolyArray &target, const Operand &operand) {
    const BroadcastPairs<PolyArray, Operand> pairs(target, operand);  // broadcast failures before anything changes
    const std::size_t n = pairs.size();
    if (n == 0) {
        if (n != target.size()) ThrowNotResizeable();
        AdoptShape(target, pairs.shape());
        return;
    }
    PolyArray result = CreatePolyArray(pairs.shape());
    Poly *out = result.data();
    const ElementFunction<Op> f;
    pairs.ForEach([&](const Poly &element, const auto &x) { *out++ = f(element, x); });
    if (n != target.size()) ThrowNotResizeable();
    AdoptShape(target, pairs.shape());
    Poly *in = result.data();
    for (Poly &element : target) element = std::move(*in++);
}

// target[i] op= operand[i] for an operand of the target's exact shape.
template <typename Op, typename Operand>
void UpdateSameShape(PolyArray &target, const Operand &operand) {
    if constexpr (std::is_same_v<Operand, PolyArray>) {
        if (!SameElements(target, operand) && MemoryRangeOf(operand).Intersects(MemoryRangeOf(target))) {
            const PolyArray before = CopyPolyArray(operand, false);
            UpdateSameShape<Op>(target, before);
            return;
        }
    }
    const ElementFunction<Op> f;
    const auto *in = operand.data();
    auto out = target.begin();
    ForEachOffset(std::span<const std::size_t>(operand.shape()), std::span<const std::ptrdiff_t>(operand.strides()),
                  [&](std::ptrdiff_t offset) {
                      f.Update(*out, in[offset]);
                      ++out;
                  });
}

// target[i] op= x for every element.
template <typename Op>
void UpdateWithPoly(PolyArray &target, const Poly &x) {
    const ElementFunction<Op> f;
    if (MemoryRangeOf(target).Contains(&x)) {
        const Poly before(x);
        for (Poly &element : target) f.Update(element, before);
        return;
    }
    for (Poly &element : target) f.Update(element, x);
}

// A number or a truth value.
template <typename Op, typename Scalar>
void UpdateWithScalar(PolyArray &target, Scalar x) {
    const ElementFunction<Op> f;
    for (Poly &element : target) f.Update(element, x);
}

}  // namespace libzel::detail
