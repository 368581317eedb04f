// The body of the element-wise template; included only by the
// elementwise_<type>.cpp units, each instantiating it for one operand type.
#pragma once

#include <type_traits>

#include "element_functions.hpp"
#include "inplace.hpp"
#include "libzel/array/elementwise.hpp"
#include "xt_expression.hpp"

namespace libzel {
namespace detail {

inline PolyArray CreateResult(std::type_identity<PolyArray>, std::span<const std::size_t> shape) {
    return CreatePolyArray(shape);
}
inline NumericArray<bool> CreateResult(std::type_identity<NumericArray<bool>>, std::span<const std::size_t> shape) {
    return NumericArray<bool>(shape);
}

}  // namespace detail

template <typename Op, typename Left, typename Right>
ElementwiseResult<Op> ApplyElementwise(const Left &left, const Right &right) {
    const detail::BroadcastPairs<Left, Right> pairs(left, right);
    auto result = detail::CreateResult(std::type_identity<ElementwiseResult<Op>>(), pairs.shape());
    auto *out = result.data();  // fresh and row-major
    const detail::ElementFunction<Op> f;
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
