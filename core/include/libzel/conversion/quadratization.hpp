// Terms of degree three or more replaced by quadratic ones over auxiliary
// variables of their own (the Ishikawa and Kolmogorov-Zabih / Freedman-Drineas
// reductions): for every assignment of a term's variables, the minimum over
// its auxiliary variables equals the term's value. Only what is minimised is
// reduced: the objective and the penalties, never left-hand sides.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/conversion/conversion_state.hpp"

namespace libzel {
namespace detail {

using TermList = std::vector<Poly::Term>;

// Append the replacement of a·x_1..x_n (or a·s_1..s_n) to `out`, issuing its
// auxiliary variables from `allocator`; a term of degree two or less is
// appended as it is.
void QuadratizeBinaryTerm(const Symbols &key, double a, VariableAllocator &allocator, TermList &out);
void QuadratizeIsingTerm(const Symbols &key, double a, VariableAllocator &allocator, TermList &out);

// The reduced polynomial, built on `target` (the polynomial's own allocator
// when empty).
Poly QuadratizePoly(const Poly &poly, const std::shared_ptr<VariableAllocator> &target = nullptr);

// The stage: the objective and every penalty above degree two.
void QuadratizeModel(ConversionState &state);

}  // namespace detail

template <typename Holder>
auto QuadratizeIshikawaKZFD(Holder &&holder) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Holder>, PolyValRefVariant>) {
        return PolyValRefVariant(detail::QuadratizePoly(detail::PolyOf(holder)));
    } else {
        return detail::QuadratizePoly(holder);
    }
}

}  // namespace libzel
