// The body of the element-wise template; included only by the
// elementwise_<type>.cpp units, each instantiating it for one operand type.
#pragma once

#include <type_traits>

#include "element_functions.hpp"
#include "inplace.hpp"
#include "libzel/array/elementwise.hpp"
#include "xt_expression.hpp"

namespace libzel {

template <typename Op, typename Left, typename Right>
PolyArray ApplyElementwise(const Left &left, const Right &right) {
    return detail::WithBroadcastCheck([&] {
        const auto l = detail::Adapt(left);
        const auto r = detail::Adapt(right);
        return detail::Evaluate(detail::MakeExpression(detail::ElementFunction<Op>{}, l, r));
    });
}

template <typename Op, typename Operand>
void UpdateElementwise(PolyArray &target, const Operand &operand) {
    if constexpr (std::is_same_v<Operand, Poly>) {
        detail::UpdateWithPoly<Op>(target, operand);
    } else if constexpr (std::is_same_v<Operand, double>) {
        detail::UpdateWithNumber<Op>(target, operand);
    } else if (target.shape() == operand.shape()) {
        detail::UpdateSameShape<Op>(target, operand);
    } else {
        detail::WithBroadcastCheck([&] { detail::AssignInPlace<Op>(target, operand); });
    }
}

}  // namespace libzel
