// The body of the element-wise template; included only by the
// elementwise_<type>.cpp units, each instantiating it for one operand type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "element_functions.hpp"
#include "inplace.hpp"
#include "libzel/array/elementwise.hpp"
#include "libzel/memory.hpp"
#include "xt_expression.hpp"

namespace libzel {
namespace detail {

inline PolyArray CreateResult(std::type_identity<PolyArray>, std::span<const std::size_t> shape) {
    return CreatePolyArray(shape);
}
inline NumericArray<bool> CreateResult(std::type_identity<NumericArray<bool>>, std::span<const std::size_t> shape) {
    return NumericArray<bool>(shape);
}

// Whether every element of `x` lies at its row-major index of `shape`: a
// scalar always, an array of that shape only without gaps or reordering.
template <typename Operand>
bool IsFlatOver(const Operand &x, std::span<const std::size_t> shape) {
    if constexpr (IsScalarOperand<Operand>) {
        return true;
    } else {
        return std::ranges::equal(x.shape(), shape) && std::ranges::equal(x.strides(), RowMajorStrides(shape));
    }
}

// Element i of a flat operand.
template <typename Operand>
const OperandElement<Operand> &FlatElement(const Operand &x, std::size_t i) {
    if constexpr (IsScalarOperand<Operand>) {
        return x;
    } else {
        return x.data()[i];
    }
}

// Starts fetching the terms of element i of a flat polynomial array: they
// live apart from the element, and a miss on each would otherwise stall the
// walk over the elements.
template <typename Operand>
void PrefetchElementTerms(const Operand &x, std::size_t i, std::size_t n) {
    if constexpr (!IsScalarOperand<Operand> && std::is_same_v<OperandElement<Operand>, Poly>) {
        if (i < n) __builtin_prefetch(x.data()[i].terms().values().data());
    }
}

// The terms an element of `x` brings to a result, judged by its first
// element. A number is counted as none: the heap room is better short than
// faulted in and left unused.
template <typename Operand>
std::size_t TermsPerElement(const Operand &x, std::size_t n) {
    if constexpr (std::is_same_v<OperandElement<Operand>, Poly>) {
        return n == 0 ? 0 : FlatElement(x, 0).size();
    } else {
        return 0;
    }
}

// The polynomials make(0), ..., make(n - 1) in one buffer, each made in its
// place (no zero polynomial written first); when make throws, the ones made
// are destroyed and the buffer freed.
template <typename Make>
PolyBuffer MakePolys(std::size_t n, Make make) {
    Poly *polys = AllocatePolyStorage(n);
    std::size_t made = 0;
    try {
        for (; made < n; ++made) ::new (static_cast<void *>(polys + made)) Poly(make(made));
    } catch (...) {
        std::destroy_n(polys, made);
        FreePolyStorage(polys, n);
        throw;
    }
    return OwnPolys(polys, n);
}

}  // namespace detail

template <typename Op, typename Left, typename Right>
ElementwiseResult<Op> ApplyElementwise(const Left &left, const Right &right) {
    const detail::BroadcastPairs<Left, Right> pairs(left, right);
    const detail::ElementFunction<Op> f;
    // Operands already in the result's order meet index by index, without
    // the broadcast walk; polynomials are then made where they stay.
    const bool flat = detail::IsFlatOver(left, pairs.shape()) && detail::IsFlatOver(right, pairs.shape());
    auto element = [&](std::size_t i) { return f(detail::FlatElement(left, i), detail::FlatElement(right, i)); };
    auto element_ahead = [&, n = pairs.size()](std::size_t i) {
        constexpr std::size_t kAhead = 8;
        detail::PrefetchElementTerms(left, i + kAhead, n);
        detail::PrefetchElementTerms(right, i + kAhead, n);
        return element(i);
    };
    if constexpr (std::is_same_v<ElementwiseResult<Op>, PolyArray>) {
        if (flat) {
            const std::size_t n = pairs.size();
            // A sum holds about the terms of both operands; other results
            // may hold far fewer, and room faulted in but unused stays.
            if constexpr (std::is_same_v<Op, Plus> || std::is_same_v<Op, Minus>) {
                const std::size_t terms = detail::TermsPerElement(left, n) + detail::TermsPerElement(right, n);
                std::size_t bytes = 0;
                if (!__builtin_mul_overflow(n, terms * sizeof(detail::PolyMapType::value_type), &bytes)) {
                    HeapMakeRoom(bytes);
                }
            }
            return CreatePolyArray(detail::MakePolys(n, element_ahead), pairs.shape());
        }
    }
    auto result = detail::CreateResult(std::type_identity<ElementwiseResult<Op>>(), pairs.shape());
    auto *out = result.data();  // fresh and row-major
    if (flat) {
        for (std::size_t i = 0, n = pairs.size(); i < n; ++i) out[i] = element(i);
        return result;
    }
    pairs.ForEach([&](const auto &l, const auto &r) { *out++ = f(l, r); });
    return result;
}

template <typename Op, typename Operand>
void UpdateElementwise(PolyArray &target, const Operand &operand) {
    if constexpr (std::is_same_v<Operand, Poly>) {
        detail::UpdateWithPoly<Op>(target, operand);
    } else if constexpr (detail::IsScalarOperand<Operand>) {
        detail::UpdateWithScalar<Op>(target, operand);
    } else if (target.shape() == operand.shape()) {
        detail::UpdateSameShape<Op>(target, operand);
    } else {
        detail::AssignInPlace<Op>(target, operand);
    }
}

}  // namespace libzel
